<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>TAboutForm</name>
    <message>
        <location filename="../forms/AboutUnit.ui" line="32"/>
        <source>关于我们</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../forms/AboutUnit.ui" line="50"/>
        <source>    科洛自动化仪表有限公司（Kro Automation Instruments Co., Ltd.）是一家专业从事流量转换器研发与生产的高新技术企业。公司拥有多项自主知识产权，秉承“精准、可靠、创新、共赢”的企业精神，与多所高校及德国合作伙伴保持长期合作。产品畅销华北、华东、西南等地区，并出口越南、马来西亚、阿联酋、智利等国家，广泛应用于供水、供热、石油化工、冶金、制药和环保等行业。

电话：0571-8690 2130
传真：0571-8690 2131
邮箱：service@kro-meter.example
邮编：310052
地址：浙江省杭州市滨江区科洛路 18 号</source>
        <translation>    Kro Automation Instruments Co., Ltd. (科洛自动化仪表有限公司) develops and produces flow converters. With patents of its own and the spirit of “precise, reliable, innovative”, it works with several universities and a German partner. Its converters sell across China and in Vietnam, Malaysia, the UAE and Chile, serving water supply, heating, petrochemicals, metallurgy and environmental protection.

Tel: +86 571 8690 2130
Fax: +86 571 8690 2131
E-mail: service@kro-meter.example
Postcode: 310052
Address: 18 Keluo Road, Binjiang, Hangzhou, Zhejiang</translation>
    </message>
</context>
<context>
    <name>TCMainForm</name>
    <message>
        <location filename="../forms/CMainUnit.ui" line="20"/>
        <source>Kro自动化抄表系统</source>
        <translation>Kro Automatic Meter Reading System</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="116"/>
        <source>系统设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="153"/>
        <source>数据报表</source>
        <translation>Report</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="190"/>
        <source>数据曲线</source>
        <translation>Curves</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="227"/>
        <source>报警日志</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="264"/>
        <source>修改密码</source>
        <translation>Passwd</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="301"/>
        <source>退出系统</source>
        <translation>Exit</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="338"/>
        <source>关于我们</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="503"/>
        <source>设备管理</source>
        <translation>Devices</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="621"/>
        <source>物理位置</source>
        <translation>Location</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="685"/>
        <source>地图展示</source>
        <translation>Map</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="743"/>
        <source>数据管理</source>
        <translation>Data</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="807"/>
        <source>最新数据</source>
        <translation>Latest data</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="829"/>
        <source>所有数据</source>
        <translation>All data</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="851"/>
        <source>日累积数据</source>
        <translation>Daily totals</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="873"/>
        <source>周累积数据</source>
        <translation>Weekly totals</translation>
    </message>
    <message>
        <location filename="../forms/CMainUnit.ui" line="895"/>
        <source>月累积数据</source>
        <translation>Monthly totals</translation>
    </message>
    <message>
        <location filename="../../app/CMainUnit.cpp" line="101"/>
        <source>yyyy年MM月dd日 hh:mm:ss</source>
        <translation>yyyy-MM-dd hh:mm:ss</translation>
    </message>
    <message>
        <location filename="../../app/CMainUnit.cpp" line="167"/>
        <source>当前登录帐号</source>
        <translation>Account</translation>
    </message>
    <message>
        <location filename="../../app/CMainUnit.cpp" line="168"/>
        <source>当前所在分类</source>
        <translation>Class</translation>
    </message>
    <message>
        <location filename="../../app/CMainUnit.cpp" line="169"/>
        <source>当前中心城市</source>
        <translation>City</translation>
    </message>
    <message>
        <location filename="../../app/CMainUnit.cpp" line="170"/>
        <source>当前系统时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="../../app/CMainUnit.cpp" line="171"/>
        <source>当前版本</source>
        <translation>Version</translation>
    </message>
</context>
<context>
    <name>quellit::TabWorkArea</name>
    <message>
        <location filename="../../platform/TabWorkArea.cpp" line="48"/>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
</TS>
