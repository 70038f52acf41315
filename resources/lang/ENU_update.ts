<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>quellit::AutoUpgrader</name>
    <message>
        <location filename="../../platform/AutoUpgrader.cpp" line="62"/>
        <source>发现新版本 %1：
%2

是否现在升级？</source>
        <translation>A new version %1 is available:
%2

Upgrade now?</translation>
    </message>
    <message>
        <location filename="../../platform/AutoUpgrader.cpp" line="63"/>
        <location filename="../../platform/AutoUpgrader.cpp" line="101"/>
        <source>软件升级</source>
        <translation>Software update</translation>
    </message>
    <message>
        <location filename="../../platform/AutoUpgrader.cpp" line="88"/>
        <source>下载更新文件 %1 时连接中断，未安装任何文件。</source>
        <translation>The connection was lost while downloading the update file %1. Nothing was installed.</translation>
    </message>
    <message>
        <location filename="../../platform/AutoUpgrader.cpp" line="91"/>
        <source>更新文件 %1 缺失或已损坏，未安装任何文件。</source>
        <translation>The update file %1 is missing or damaged. Nothing was installed.</translation>
    </message>
    <message>
        <location filename="../../platform/AutoUpgrader.cpp" line="94"/>
        <source>无法安装更新文件 %1：%2
原有程序保持不变。</source>
        <translation>Could not install the update file %1: %2
The installed program is unchanged.</translation>
    </message>
</context>
<context>
    <name>quellit::UpdatePasswordDialog</name>
    <message>
        <location filename="../../platform/UpdatePasswordDialog.cpp" line="14"/>
        <source>软件升级</source>
        <translation>Software update</translation>
    </message>
    <message>
        <location filename="../../platform/UpdatePasswordDialog.cpp" line="18"/>
        <source>更新服务器 %1 需要用户名和密码：</source>
        <translation>The update server %1 requires a user name and password:</translation>
    </message>
    <message>
        <location filename="../../platform/UpdatePasswordDialog.cpp" line="19"/>
        <source>更新服务器 %1（%2）需要用户名和密码：</source>
        <translation>The update server %1 (%2) requires a user name and password:</translation>
    </message>
    <message>
        <location filename="../../platform/UpdatePasswordDialog.cpp" line="23"/>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <location filename="../../platform/UpdatePasswordDialog.cpp" line="24"/>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
</context>
</TS>
