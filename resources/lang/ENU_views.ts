<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>TAll_Baobiao_Form</name>
    <message>
        <source>数据报表</source>
        <translation>Data Report</translation>
    </message>
</context>
<context>
    <name>TAll_Data_Form</name>
    <message>
        <source>所有数据</source>
        <translation>All Data</translation>
    </message>
</context>
<context>
    <name>TBaiduForm</name>
    <message>
        <source>地图展示</source>
        <translation>Map Display</translation>
    </message>
</context>
<context>
    <name>TBaobiaoForm</name>
    <message>
        <source>数据报表</source>
        <translation>Data Report</translation>
    </message>
</context>
<context>
    <name>TBaojForm</name>
    <message>
        <source>报警日志</source>
        <translation>Alarm Log</translation>
    </message>
</context>
<context>
    <name>TData_Lj_Form</name>
    <message>
        <source>累积数据</source>
        <translation>Cumulative Data</translation>
    </message>
</context>
<context>
    <name>TQx_Form</name>
    <message>
        <source>数据曲线</source>
        <translation>Data Curves</translation>
    </message>
</context>
<context>
    <name>TSb_Data_Form</name>
    <message>
        <source>设备数据</source>
        <translation>Device Data</translation>
    </message>
</context>
</TS>
