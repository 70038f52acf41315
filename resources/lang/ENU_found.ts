<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>IniFile</name>
    <message>
        <source>Unable to write to %1</source>
        <translation>Unable to write to %1</translation>
    </message>
</context>
<context>
    <name>MessageSeam</name>
    <message>
        <source>Unknown error</source>
        <translation>Unknown error</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>汀岚无线抄表系统已经运行！</source>
        <translation>The wireless meter-reading system is already running!</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>Style</name>
    <message>
        <source>Style &apos;%1&apos; not found</source>
        <translation>Style &apos;%1&apos; not found</translation>
    </message>
</context>
</TS>
