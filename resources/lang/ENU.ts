<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AnswerReader</name>
    <message>
        <source>意外的字符</source>
        <translation>unexpected character</translation>
    </message>
    <message>
        <source>字符串中有控制字符</source>
        <translation>control character in a string</translation>
    </message>
    <message>
        <source>无效的转义序列</source>
        <translation>invalid escape sequence</translation>
    </message>
    <message>
        <source>无效的 UTF-8 编码</source>
        <translation>invalid UTF-8</translation>
    </message>
    <message>
        <source>未配对的 UTF-16 代理项</source>
        <translation>unpaired UTF-16 surrogate</translation>
    </message>
    <message>
        <source>无效的数字</source>
        <translation>invalid number</translation>
    </message>
    <message>
        <source>无效的字面量</source>
        <translation>invalid literal</translation>
    </message>
    <message>
        <source>重复的键</source>
        <translation>duplicate key</translation>
    </message>
    <message>
        <source>应答在结束之前断行</source>
        <translation>the line ends before the answer does</translation>
    </message>
    <message>
        <source>不是 JSON-RPC 2.0 应答</source>
        <translation>not a JSON-RPC 2.0 answer</translation>
    </message>
    <message>
        <source>值的类型不符</source>
        <translation>value of the wrong type</translation>
    </message>
    <message>
        <source>数据行的值个数与列数不符</source>
        <translation>a row does not have one value per column</translation>
    </message>
    <message>
        <source>数据集没有列名</source>
        <translation>dataset without column names</translation>
    </message>
    <message>
        <source>结果中没有数据集列表</source>
        <translation>result without a dataset list</translation>
    </message>
    <message>
        <source>错误对象没有代码</source>
        <translation>error object without a code</translation>
    </message>
    <message>
        <source>嵌套过深</source>
        <translation>nested too deeply</translation>
    </message>
    <message>
        <source>应答第 %1 字节处有误：%2</source>
        <translation>The answer is malformed at byte %1: %2</translation>
    </message>
</context>
<context>
    <name>DsConnection</name>
    <message>
        <source>服务器 %1:%2 只接受加密连接。请在服务器设置中打开加密。</source>
        <translation>The server %1:%2 accepts only encrypted connections. Switch encryption on in the server settings.</translation>
    </message>
    <message>
        <source>没有信任服务器 %1:%2 的证书，连接已断开。</source>
        <translation>The certificate of the server %1:%2 was not trusted; the connection was closed.</translation>
    </message>
    <message>
        <source>服务器 %1:%2 的证书与记住的不同，连接已拒绝。
记住的指纹：%3
现在的指纹：%4
如果管理员更换了证书，请核对新指纹后在服务器设置中忘记旧指纹。</source>
        <translation>The certificate of the server %1:%2 is not the one remembered; the connection was refused.
Remembered fingerprint: %3
Presented fingerprint: %4
If the administrator replaced the certificate, check the new fingerprint with them and forget the old one in the server settings.</translation>
    </message>
    <message>
        <source>无法与服务器 %1:%2 建立加密连接：%3</source>
        <translation>Cannot open an encrypted connection to the server %1:%2: %3</translation>
    </message>
    <message>
        <source>无法与服务器 %1:%2 建立加密连接：服务器证书不可信：%3</source>
        <translation>Cannot open an encrypted connection to the server %1:%2: the server certificate is not trusted: %3</translation>
    </message>
    <message>
        <source>服务器 %1:%2 不加密连接，登录信息没有发送。请让管理员为服务器配置证书，或在服务器设置中关闭加密。</source>
        <translation>The server %1:%2 does not encrypt its connections; the login was not sent. Ask the administrator to give the server a certificate, or switch encryption off in the server settings.</translation>
    </message>
    <message>
        <source>无法读取证书颁发机构文件“%1”。</source>
        <translation>Cannot read the certificate authority file &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>服务器端口“%1”无效：应为 1 到 65535 之间的数字。</source>
        <translation>The server port &quot;%1&quot; is not valid: it must be a number from 1 to 65535.</translation>
    </message>
    <message>
        <source>没有设置服务器地址。</source>
        <translation>No server address is set.</translation>
    </message>
    <message>
        <source>%1 秒内没有应答</source>
        <translation>no answer within %1 seconds</translation>
    </message>
    <message>
        <source>无法连接服务器 %1:%2：%3</source>
        <translation>Cannot connect to the server %1:%2: %3</translation>
    </message>
    <message>
        <source>Connection cannot be nil.  Make sure the connection has been opened.</source>
        <translation>Connection cannot be nil.  Make sure the connection has been opened.</translation>
    </message>
    <message>
        <source>请求太长（%1 字节），服务器最多接受 %2 字节。</source>
        <translation>The request is too long (%1 bytes); the server accepts at most %2 bytes.</translation>
    </message>
    <message>
        <source>与服务器的连接已断开：%1</source>
        <translation>The connection to the server was lost: %1</translation>
    </message>
    <message>
        <source>服务器 %1 秒内没有应答，连接已关闭。</source>
        <translation>The server did not answer within %1 seconds; the connection has been closed.</translation>
    </message>
    <message>
        <source>服务器的应答太大，无法读取。</source>
        <translation>The server&apos;s answer is too large to be read.</translation>
    </message>
    <message>
        <source>无法读取服务器的应答：%1</source>
        <translation>The server&apos;s answer cannot be read: %1</translation>
    </message>
    <message>
        <source>服务器报告错误 %1。</source>
        <translation>The server reported error %1.</translation>
    </message>
    <message>
        <source>服务器对 %1 的应答格式不对。</source>
        <translation>The server&apos;s answer to %1 has the wrong form.</translation>
    </message>
</context>
<context>
    <name>MemTable</name>
    <message>
        <source>列序号 %1 超出范围</source>
        <translation>List index out of bounds (%1)</translation>
    </message>
    <message>
        <source>找不到字段“%1”</source>
        <translation>Field &apos;%1&apos; not found</translation>
    </message>
</context>
<context>
    <name>NamedReadings</name>
    <message>
        <source>服务器应答的数据只有 %1 列，少于 %2 列。</source>
        <translation>The server answered only %1 columns of data, fewer than %2.</translation>
    </message>
</context>
<context>
    <name>TServerMethodsClient</name>
    <message>
        <source>服务器对 %1 的应答类型不对。</source>
        <translation>The server&apos;s answer to %1 has the wrong type.</translation>
    </message>
    <message>
        <source>Connection cannot be nil.  Make sure the connection has been opened.</source>
        <translation>Connection cannot be nil.  Make sure the connection has been opened.</translation>
    </message>
    <message>
        <source>服务器的应答中没有数据集。</source>
        <translation>The server&apos;s answer holds no dataset.</translation>
    </message>
</context>
<context>
    <name>TEdit_Pass_Form</name>
    <message>
        <source>修改用户密码</source>
        <translation>Change User Password</translation>
    </message>
    <message>
        <source>用户帐号：</source>
        <translation>Account:</translation>
    </message>
    <message>
        <source>原始密码：</source>
        <translation>Old password:</translation>
    </message>
    <message>
        <source>新密码：</source>
        <translation>New password:</translation>
    </message>
    <message>
        <source>确认密码：</source>
        <translation>Confirm password:</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change Password</translation>
    </message>
    <message>
        <source>两次输入新密码不同，请重新输入！</source>
        <translation>The two new passwords differ. Please enter them again!</translation>
    </message>
    <message>
        <source>原始密码输入错误！</source>
        <translation>The old password is wrong!</translation>
    </message>
    <message>
        <source>修改密码成功，请用新密码重新登录系统！</source>
        <translation>The password was changed. Please log in again with the new password!</translation>
    </message>
    <message>
        <source>修改密码失败，请检查后重新修改！</source>
        <translation>Changing the password failed. Please check and try again!</translation>
    </message>
    <message>
        <source>新密码不能为空，请重新输入！</source>
        <translation>The new password must not be empty. Please enter it again.</translation>
    </message>
</context>
<context>
    <name>TLoginForm</name>
    <message>
        <source>系统登录</source>
        <translation>System Login</translation>
    </message>
    <message>
        <source>汀岚无线抄表系统</source>
        <translation>Tinglan Wireless Metering</translation>
    </message>
    <message>
        <source>Quellit 流量计无线远传抄表平台</source>
        <translation>Quellit wireless flow meter reading platform</translation>
    </message>
    <message>
        <source>用户登录</source>
        <translation>Log In</translation>
    </message>
    <message>
        <source>用户帐号</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>用户密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>记住密码</source>
        <translation>Remember password</translation>
    </message>
    <message>
        <source>自动登录</source>
        <translation>Auto login</translation>
    </message>
    <message>
        <source>服务器设置</source>
        <translation>Server Settings</translation>
    </message>
    <message>
        <source>系统公告</source>
        <translation>Announcements</translation>
    </message>
    <message>
        <source>系统提示：初始化失败，请进行服务器设置</source>
        <translation>System notice: initialisation failed, please check the server settings</translation>
    </message>
    <message>
        <source>连接服务器失败，请检查服务器是否启动或服务器设置错误！</source>
        <translation>Connecting to the server failed. Check whether the server is running or the server settings are wrong!</translation>
    </message>
    <message>
        <source>登录失败，请检查用户名或密码是否正确！</source>
        <translation>Login failed. Please check whether the user name and password are correct!</translation>
    </message>
</context>
<context>
    <name>TServerSetForm</name>
    <message>
        <source>已忘记证书指纹，下次连接时会重新询问是否信任服务器证书。</source>
        <translation>The fingerprint is forgotten; the next connection asks again whether to trust the server certificate.</translation>
    </message>
    <message>
        <source>（未记住）</source>
        <translation>(none remembered)</translation>
    </message>
    <message>
        <source>忘记指纹</source>
        <translation>Forget fingerprint</translation>
    </message>
    <message>
        <source>证书指纹</source>
        <translation>Fingerprint</translation>
    </message>
    <message>
        <source>加密连接（TLS）</source>
        <translation>Encrypted connection (TLS)</translation>
    </message>
    <message>
        <source>服务器设置</source>
        <translation>Server Settings</translation>
    </message>
    <message>
        <source>服务器地址</source>
        <translation>Server address</translation>
    </message>
    <message>
        <source>服务器端口</source>
        <translation>Server port</translation>
    </message>
    <message>
        <source>保存设置</source>
        <translation>Save Settings</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>保存设置失败！</source>
        <translation>Saving the settings failed!</translation>
    </message>
    <message>
        <source>保存设置成功，请重新启动客户端！</source>
        <translation>Settings saved. Please restart the client!</translation>
    </message>
    <message>
        <source>服务器地址无效，请填写主机名或 IP 地址。</source>
        <translation>The server address is not valid. Please enter a host name or an IP address.</translation>
    </message>
    <message>
        <source>服务器端口无效，请填写 1 到 65535 之间的数字。</source>
        <translation>The server port is not valid. Please enter a number from 1 to 65535.</translation>
    </message>
</context>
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
        <source>汀岚无线抄表系统</source>
        <translation>Tinglan Wireless Metering</translation>
    </message>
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
<context>
    <name>TAboutForm</name>
    <message>
        <location filename="../forms/AboutUnit.ui" line="32"/>
        <source>关于我们</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../forms/AboutUnit.ui" line="50"/>
        <source>    科洛自动化仪表有限公司（Kro Automation Instruments Co., Ltd.）是一家专业从事流量转换器研发与生产的高新技术企业。公司拥有多项自主知识产权，秉承“精准、可靠、创新、共赢”的企业精神，与多所高校及德国合作伙伴保持长期合作。产品畅销华北、华东、西南等地区，并出口越南、马来西亚等国家，广泛应用于供水、供热、石油化工、冶金、制药和环保等行业。

电话：0571-8690 2130
传真：0571-8690 2131
邮箱：service@kro-meter.example
邮编：310052
地址：浙江省杭州市滨江区科洛路 18 号</source>
        <translation>    Kro Automation Instruments Co., Ltd. (科洛自动化仪表有限公司) develops and produces flow converters. With patents of its own and the spirit of “precise, reliable, innovative”, it works with several universities and a German partner. Its converters sell across China and in Vietnam and Malaysia, serving water supply, heating, petrochemicals, metallurgy and environmental protection.

Tel: +86 571 8690 2130
Fax: +86 571 8690 2131
E-mail: service@kro-meter.example
Postcode: 310052
Address: 18 Keluo Road, Binjiang, Hangzhou, Zhejiang</translation>
    </message>
    <message>
        <source>版本：%1</source>
        <translation>Version: %1</translation>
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
    <message>
        <source>服务器无法连接</source>
        <translation>Server not reachable</translation>
    </message>
    <message>
        <source>自动刷新</source>
        <translation>Auto refresh</translation>
    </message>
    <message>
        <source>每 %1 秒重新读取最新数据、设备数据和报警日志</source>
        <translation>Reloads the latest data, device data and the alarm log every %1 seconds</translation>
    </message>
    <message>
        <source>新报警：%1</source>
        <translation>New alarms: %1</translation>
    </message>
</context>
<context>
    <name>quellit::GridView</name>
    <message>
        <location filename="../../platform/widgets/GridView.cpp" line="87"/>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <location filename="../../platform/widgets/GridView.cpp" line="89"/>
        <source>按当前列升序排列</source>
        <translation>Sort by this column, ascending</translation>
    </message>
    <message>
        <location filename="../../platform/widgets/GridView.cpp" line="90"/>
        <source>按当前列降序排列</source>
        <translation>Sort by this column, descending</translation>
    </message>
</context>
<context>
    <name>quellit::TabWorkArea</name>
    <message>
        <location filename="../../platform/widgets/TabWorkArea.cpp" line="48"/>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>QuellitServer</name>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="27"/>
        <source>no password on standard input; give it as the first line</source>
        <translation>no password on standard input; give it as the first line</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="33"/>
        <source>both --class ID and --name NAME are needed</source>
        <translation>both --class ID and --name NAME are needed</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="73"/>
        <source>&quot;%1&quot; is not a time of the form yyyy-MM-dd hh:mm:ss</source>
        <translation>&quot;%1&quot; is not a time of the form yyyy-MM-dd hh:mm:ss</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="80"/>
        <source>&quot;%1&quot; is not a whole number</source>
        <translation>&quot;%1&quot; is not a whole number</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="87"/>
        <source>&quot;%1&quot; is not an alarm flag (0 or 1)</source>
        <translation>&quot;%1&quot; is not an alarm flag (0 or 1)</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="93"/>
        <source>&quot;%1&quot; is not a number</source>
        <translation>&quot;%1&quot; is not a number</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="102"/>
        <source>database %1 is ready</source>
        <translation>database %1 is ready</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="111"/>
        <source>account %1 exists already; change its password with: user passwd</source>
        <translation>account %1 exists already; change its password with: user passwd</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="114"/>
        <source>note: device class %1 does not exist yet; the account sees no devices until it does</source>
        <translation>note: device class %1 does not exist yet; the account sees no devices until it does</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="119"/>
        <source>account %1 added to class %2</source>
        <translation>account %1 added to class %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="128"/>
        <source>there is no account %1 in class %2</source>
        <translation>there is no account %1 in class %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="131"/>
        <source>account %1 changed while the password was set; try again</source>
        <translation>account %1 changed while the password was set; try again</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="132"/>
        <source>password of %1 changed</source>
        <translation>password of %1 changed</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="138"/>
        <source>cannot read %1: %2</source>
        <translation>cannot read %1: %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="142"/>
        <source>%1:%2: %3; nothing was imported</source>
        <translation>%1:%2: %3; nothing was imported</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="155"/>
        <source>unknown column &quot;%1&quot;; the columns are %2</source>
        <translation>unknown column &quot;%1&quot;; the columns are %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="158"/>
        <source>column %1 appears twice</source>
        <translation>column %1 appears twice</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="164"/>
        <source>the header lacks the column %1</source>
        <translation>the header lacks the column %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="179"/>
        <source>a quoted value is not closed</source>
        <translation>a quoted value is not closed</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="182"/>
        <source>%1 values for %2 columns</source>
        <translation>%1 values for %2 columns</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="189"/>
        <source>column %1: %2</source>
        <translation>column %1: %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/AdminCommands.cpp" line="203"/>
        <source>%1 readings imported from %2</source>
        <translation>%1 readings imported from %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="66"/>
        <source>request line longer than 1 MiB; the connection is closed</source>
        <translation>request line longer than 1 MiB; the connection is closed</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="78"/>
        <source>request is not valid JSON: %1</source>
        <translation>request is not valid JSON: %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="80"/>
        <source>request is not a JSON-RPC object</source>
        <translation>request is not a JSON-RPC object</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="88"/>
        <source>request needs &quot;jsonrpc&quot;:&quot;2.0&quot;, a method name and an id that is a number, a text or null</source>
        <translation>request needs &quot;jsonrpc&quot;:&quot;2.0&quot;, a method name and an id that is a number, a text or null</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="114"/>
        <source>the server could not answer: %1</source>
        <translation>the server could not answer: %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="130"/>
        <source>unknown method %1</source>
        <translation>unknown method %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="134"/>
        <source>method %1 takes exactly one text parameter</source>
        <translation>method %1 takes exactly one text parameter</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="150"/>
        <source>database error: %1</source>
        <translation>database error: %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="166"/>
        <source>not logged in: log in first</source>
        <translation>not logged in: log in first</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="173"/>
        <source>not allowed: this account may only read its own device class</source>
        <translation>not allowed: this account may only read its own device class</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="180"/>
        <source>not allowed: this account may only check or change itself</source>
        <translation>not allowed: this account may only check or change itself</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="186"/>
        <source>statement is not in the catalogue</source>
        <translation>statement is not in the catalogue</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="241"/>
        <source>statement is not in the catalogue for Select_Data; the password update is sent with Data_Command</source>
        <translation>statement is not in the catalogue for Select_Data; the password update is sent with Data_Command</translation>
    </message>
    <message>
        <location filename="../../meterserver/CallHandler.cpp" line="324"/>
        <source>statement is not in the catalogue for Data_Command; only the password update is a change</source>
        <translation>statement is not in the catalogue for Data_Command; only the password update is a change</translation>
    </message>
    <message>
        <location filename="../../meterserver/Credentials.cpp" line="35"/>
        <source>not enough memory to hash a password</source>
        <translation>not enough memory to hash a password</translation>
    </message>
    <message>
        <location filename="../../meterserver/Demo.cpp" line="65"/>
        <source>--devices, --days and --interval-minutes must be at least 1</source>
        <translation>--devices, --days and --interval-minutes must be at least 1</translation>
    </message>
    <message>
        <location filename="../../meterserver/Demo.cpp" line="69"/>
        <source>database %1 already holds data; the demo needs a new file</source>
        <translation>database %1 already holds data; the demo needs a new file</translation>
    </message>
    <message>
        <location filename="../../meterserver/Demo.cpp" line="173"/>
        <source>demo data in %1: class %2 %3 (北京), %4 devices, %5 readings</source>
        <translation>demo data in %1: class %2 %3 (北京), %4 devices, %5 readings</translation>
    </message>
    <message>
        <location filename="../../meterserver/Demo.cpp" line="178"/>
        <source>account: demo</source>
        <translation>account: demo</translation>
    </message>
    <message>
        <location filename="../../meterserver/Demo.cpp" line="179"/>
        <source>password: %1</source>
        <translation>password: %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/Listener.cpp" line="97"/>
        <source>client left</source>
        <translation>client left</translation>
    </message>
    <message>
        <location filename="../../meterserver/Listener.cpp" line="125"/>
        <source>answer broken off</source>
        <translation>answer broken off</translation>
    </message>
    <message>
        <location filename="../../meterserver/Listener.cpp" line="130"/>
        <source>server stopping</source>
        <translation>server stopping</translation>
    </message>
    <message>
        <location filename="../../meterserver/Listener.cpp" line="137"/>
        <source>client stopped reading</source>
        <translation>client stopped reading</translation>
    </message>
    <message>
        <location filename="../../meterserver/Listener.cpp" line="158"/>
        <source>connection refused: %1 clients are connected already</source>
        <translation>connection refused: %1 clients are connected already</translation>
    </message>
    <message>
        <location filename="../../meterserver/PostgresStorage.cpp" line="128"/>
        <source>cannot connect to PostgreSQL: %1</source>
        <translation>cannot connect to PostgreSQL: %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/SqliteStorage.cpp" line="123"/>
        <source>cannot open database %1: %2</source>
        <translation>cannot open database %1: %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/SqliteStorage.cpp" line="370"/>
        <source>cannot create database %1: %2</source>
        <translation>cannot create database %1: %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/SqliteStorage.cpp" line="385"/>
        <source>database %1 does not exist; create it with: QuellitServer init --db %1</source>
        <translation>database %1 does not exist; create it with: QuellitServer init --db %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/SqliteStorage.cpp" line="401"/>
        <source>unknown database URL %1; use --db FILE (SQLite) or --database postgresql://...</source>
        <translation>unknown database URL %1; use --db FILE (SQLite) or --database postgresql://...</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="76"/>
        <source>%1 needs a value</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="79"/>
        <source>unknown option %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="93"/>
        <source>%1 takes a whole number from %2 to %3, not &quot;%4&quot;</source>
        <translation>%1 takes a whole number from %2 to %3, not &quot;%4&quot;</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="114"/>
        <source>--listen takes an IP address such as 127.0.0.1, not &quot;%1&quot;</source>
        <translation>--listen takes an IP address such as 127.0.0.1, not &quot;%1&quot;</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="121"/>
        <source>%1
a new database needs its tables first: %2</source>
        <translation>%1
a new database needs its tables first: %2</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="127"/>
        <source>cannot listen on %1:%2 (%3); choose a free port with --port N (ports below 1024 need administrator rights, --port 0 picks any)</source>
        <translation>cannot listen on %1:%2 (%3); choose a free port with --port N (ports below 1024 need administrator rights, --port 0 picks any)</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="134"/>
        <source>cannot set up signal handling</source>
        <translation>cannot set up signal handling</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="151"/>
        <source>QuellitServer stopped</source>
        <translation>QuellitServer stopped</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="161"/>
        <source>give either --db or --database, not both</source>
        <translation>give either --db or --database, not both</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="163"/>
        <source>unexpected argument %1</source>
        <translation>unexpected argument %1</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="193"/>
        <source>user takes add or passwd</source>
        <translation>user takes add or passwd</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="198"/>
        <source>import takes one CSV file</source>
        <translation>import takes one CSV file</translation>
    </message>
    <message>
        <location filename="../../meterserver/main.cpp" line="202"/>
        <source>unknown command %1</source>
        <translation>unknown command %1</translation>
    </message>
    <message>
        <source>server busy: all %1 database connections stayed in use for %2 s; try again</source>
        <translation>server busy: all %1 database connections stayed in use for %2 s; try again</translation>
    </message>
    <message>
        <source>%1 is not empty (%2 holds %3 rows); migrate only into an empty database</source>
        <translation>%1 is not empty (%2 holds %3 rows); migrate only into an empty database</translation>
    </message>
    <message>
        <source>%1: copying %2 rows</source>
        <translation>%1: copying %2 rows</translation>
    </message>
    <message>
        <source>%1: %2 of %3 rows</source>
        <translation>%1: %2 of %3 rows</translation>
    </message>
    <message>
        <source>%1: %2 rows in the source but %3 arrived; nothing was migrated</source>
        <translation>%1: %2 rows in the source but %3 arrived; nothing was migrated</translation>
    </message>
    <message>
        <source>the copy is done, but tidying it failed: %1</source>
        <translation>the copy is done, but tidying it failed: %1</translation>
    </message>
    <message>
        <source>migrated %1 into %2</source>
        <translation>migrated %1 into %2</translation>
    </message>
    <message>
        <source>database %1 does not exist</source>
        <translation>database %1 does not exist</translation>
    </message>
    <message>
        <source>%1 exists already; back up into a new file</source>
        <translation>%1 exists already; back up into a new file</translation>
    </message>
    <message>
        <source>backup failed: %1: %2</source>
        <translation>backup failed: %1: %2</translation>
    </message>
    <message>
        <source>backup failed: cannot rename %1 to %2</source>
        <translation>backup failed: cannot rename %1 to %2</translation>
    </message>
    <message>
        <source>backed up %1 into %2 (%3 pages)</source>
        <translation>backed up %1 into %2 (%3 pages)</translation>
    </message>
    <message>
        <source>migrate needs --db FILE (from) and --database URL (to)</source>
        <translation>migrate needs --db FILE (from) and --database URL (to)</translation>
    </message>
    <message>
        <source>backup needs --db FILE and --to FILE; back up PostgreSQL with pg_dump</source>
        <translation>backup needs --db FILE and --to FILE; back up PostgreSQL with pg_dump</translation>
    </message>
    <message>
        <source>period dates must be written yyyy-MM-dd, not &quot;%1&quot;</source>
        <translation>period dates must be written yyyy-MM-dd, not &quot;%1&quot;</translation>
    </message>
    <message>
        <source>usage:
  QuellitServer [serve] [--db FILE | --database postgresql://...] [--listen ADDR] [--port N]
                [--db-connections N]
  QuellitServer init    --db FILE
  QuellitServer demo    --db FILE [--devices N] [--days D] [--interval-minutes M] [--seed S]
  QuellitServer user add|passwd --db FILE --class ID --name NAME   (password on standard input)
  QuellitServer import  --db FILE readings.csv   (header row of column names)
  QuellitServer migrate --db FILE --database postgresql://...   (into an empty database)
  QuellitServer backup  --db FILE --to FILE   (while the server runs)
</source>
        <translation>usage:
  QuellitServer [serve] [--db FILE | --database postgresql://...] [--listen ADDR] [--port N]
                [--db-connections N]
  QuellitServer init    --db FILE
  QuellitServer demo    --db FILE [--devices N] [--days D] [--interval-minutes M] [--seed S]
  QuellitServer user add|passwd --db FILE --class ID --name NAME   (password on standard input)
  QuellitServer import  --db FILE readings.csv   (header row of column names)
  QuellitServer migrate --db FILE --database postgresql://...   (into an empty database)
  QuellitServer backup  --db FILE --to FILE   (while the server runs)
</translation>
    </message>
    <message>
        <source>…[cut, %1 in all]</source>
        <translation>…[cut, %1 in all]</translation>
    </message>
    <message>
        <source>other addresses</source>
        <translation>other addresses</translation>
    </message>
    <message>
        <source>%1: the same again %2 times within a minute: %3</source>
        <translation>%1: the same again %2 times within a minute: %3</translation>
    </message>
    <message>
        <source>%1: %2 more refusals within a minute, not listed</source>
        <translation>%1: %2 more refusals within a minute, not listed</translation>
    </message>
    <message>
        <source>a value of the statement contains the character NUL</source>
        <translation>a value of the statement contains the character NUL</translation>
    </message>
    <message>
        <source>account names and passwords have at most %1 characters</source>
        <translation>account names and passwords have at most %1 characters</translation>
    </message>
    <message>
        <source>login for %1 refused unchecked: too many failed logins</source>
        <translation>login for %1 refused unchecked: too many failed logins</translation>
    </message>
    <message>
        <source>wrong name or password for %1</source>
        <translation>wrong name or password for %1</translation>
    </message>
    <message>
        <source>session token refused</source>
        <translation>session token refused</translation>
    </message>
    <message>
        <source>silent too long without logging in</source>
        <translation>silent too long without logging in</translation>
    </message>
    <message>
        <source>request line not complete within %1 s; the connection is closed</source>
        <translation>request line not complete within %1 s; the connection is closed</translation>
    </message>
    <message>
        <source>the server is full: %1 clients are connected; try again later</source>
        <translation>the server is full: %1 clients are connected; try again later</translation>
    </message>
    <message>
        <source>too many connections from %1: at most %2 at a time</source>
        <translation>too many connections from %1: at most %2 at a time</translation>
    </message>
    <message>
        <source>database %1 is read-only: the server answers every query, but password changes will fail</source>
        <translation>database %1 is read-only: the server answers every query, but password changes will fail</translation>
    </message>
    <message>
        <source>serve limits:
  --max-connections N   clients at once (500)
  --max-per-address N   connections from one address at once (32)
  --line-timeout S      seconds in which a begun request must be complete (30)
  --login-timeout S     seconds a connection may stay silent before logging in (600)
</source>
        <translation>serve limits:
  --max-connections N   clients at once (500)
  --max-per-address N   connections from one address at once (32)
  --line-timeout S      seconds in which a begun request must be complete (30)
  --login-timeout S     seconds a connection may stay silent before logging in (600)
</translation>
    </message>
</context>
<context>
    <name>quellit::AutoUpgrader</name>
    <message>
        <location filename="../../platform/update/AutoUpgrader.cpp" line="62"/>
        <source>发现新版本 %1：
%2

是否现在升级？</source>
        <translation>A new version %1 is available:
%2

Upgrade now?</translation>
    </message>
    <message>
        <location filename="../../platform/update/AutoUpgrader.cpp" line="63"/>
        <location filename="../../platform/update/AutoUpgrader.cpp" line="101"/>
        <source>软件升级</source>
        <translation>Software update</translation>
    </message>
    <message>
        <location filename="../../platform/update/AutoUpgrader.cpp" line="88"/>
        <source>下载更新文件 %1 时连接中断，未安装任何文件。</source>
        <translation>The connection was lost while downloading the update file %1. Nothing was installed.</translation>
    </message>
    <message>
        <location filename="../../platform/update/AutoUpgrader.cpp" line="91"/>
        <source>更新文件 %1 缺失或已损坏，未安装任何文件。</source>
        <translation>The update file %1 is missing or damaged. Nothing was installed.</translation>
    </message>
    <message>
        <location filename="../../platform/update/AutoUpgrader.cpp" line="94"/>
        <source>无法安装更新文件 %1：%2
原有程序保持不变。</source>
        <translation>Could not install the update file %1: %2
The installed program is unchanged.</translation>
    </message>
</context>
<context>
    <name>quellit::UpdatePasswordDialog</name>
    <message>
        <location filename="../../platform/update/UpdatePasswordDialog.cpp" line="14"/>
        <source>软件升级</source>
        <translation>Software update</translation>
    </message>
    <message>
        <location filename="../../platform/update/UpdatePasswordDialog.cpp" line="18"/>
        <source>更新服务器 %1 需要用户名和密码：</source>
        <translation>The update server %1 requires a user name and password:</translation>
    </message>
    <message>
        <location filename="../../platform/update/UpdatePasswordDialog.cpp" line="19"/>
        <source>更新服务器 %1（%2）需要用户名和密码：</source>
        <translation>The update server %1 (%2) requires a user name and password:</translation>
    </message>
    <message>
        <location filename="../../platform/update/UpdatePasswordDialog.cpp" line="23"/>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <location filename="../../platform/update/UpdatePasswordDialog.cpp" line="24"/>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
</context>
<context>
    <name>TAll_Baobiao_Form</name>
    <message>
        <source>报表</source>
        <translation>Report</translation>
    </message>
</context>
<context>
    <name>TAll_Data_Form</name>
    <message>
        <location filename="../forms/All_Data_Unit.ui" line="6"/>
        <source>数据汇总</source>
        <translation>Data Summary</translation>
    </message>
    <message>
        <source>正在载入数据：%1 / %2 条</source>
        <translation>Loading readings: %1 / %2</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Device name</translation>
    </message>
    <message>
        <source>瞬时流量</source>
        <translation>Flow rate</translation>
    </message>
    <message>
        <source>瞬时流速</source>
        <translation>Velocity</translation>
    </message>
    <message>
        <source>流量百分比</source>
        <translation>Flow %</translation>
    </message>
    <message>
        <source>阻尼系数</source>
        <translation>Damping</translation>
    </message>
    <message>
        <source>信号切除</source>
        <translation>Low cut-off</translation>
    </message>
    <message>
        <source>频率上限</source>
        <translation>Max. frequency</translation>
    </message>
    <message>
        <source>脉冲当量</source>
        <translation>Pulse equivalent</translation>
    </message>
    <message>
        <source>脉冲宽度</source>
        <translation>Pulse width</translation>
    </message>
    <message>
        <source>密度</source>
        <translation>Density</translation>
    </message>
    <message>
        <source>量程</source>
        <translation>Range</translation>
    </message>
    <message>
        <source>高报警上限</source>
        <translation>High alarm limit</translation>
    </message>
    <message>
        <source>低报警上限</source>
        <translation>Low alarm limit</translation>
    </message>
    <message>
        <source>正向累积</source>
        <translation>Forward total</translation>
    </message>
    <message>
        <source>反向累积</source>
        <translation>Reverse total</translation>
    </message>
    <message>
        <source>上限报警状态</source>
        <translation>Upper alarm</translation>
    </message>
    <message>
        <source>下限报警状态</source>
        <translation>Lower alarm</translation>
    </message>
    <message>
        <source>空管报警状态</source>
        <translation>Empty-pipe alarm</translation>
    </message>
    <message>
        <source>数据采集时间</source>
        <translation>Acquired at</translation>
    </message>
</context>
<context>
    <name>TBaiduForm</name>
    <message>
        <source>地图展示</source>
        <translation>Map Display</translation>
    </message>
    <message>
        <source>获取所有设备位置</source>
        <translation>Get All Device Positions</translation>
    </message>
    <message>
        <source>地图</source>
        <translation>Map</translation>
    </message>
    <message>
        <source>地图页面资源无法读取：%1</source>
        <translation>The map page resource cannot be read: %1</translation>
    </message>
    <message>
        <source>无法写入地图页面文件 %1：%2</source>
        <translation>Cannot write the map page file %1: %2</translation>
    </message>
    <message>
        <source>在线地图无法加载，请检查本机能否访问互联网。设备位置需要在线地图才能显示。</source>
        <translation>The online map could not be loaded. Check that this computer can reach the internet: device positions need the online map.</translation>
    </message>
    <message>
        <source>地图页面尚未加载完成，请稍后再试。</source>
        <translation>The map page has not finished loading yet. Please try again in a moment.</translation>
    </message>
    <message>
        <source>在线地图接口未能加载，无法标注设备位置。请检查网络连接。</source>
        <translation>The online map interface did not load, so devices cannot be placed. Check the network connection.</translation>
    </message>
    <message>
        <source>地图脚本调用失败：%1</source>
        <translation>Map script call failed: %1</translation>
    </message>
</context>
<context>
    <name>TBaobiaoForm</name>
    <message>
        <source>数据报表</source>
        <translation>Data Report</translation>
    </message>
    <message>
        <source>请选择设备 (设备为空时将查询所有设备数据)：</source>
        <translation>Device (none: all devices):</translation>
    </message>
    <message>
        <source>生成报表</source>
        <translation>Generate Report</translation>
    </message>
    <message>
        <source>导出PDF</source>
        <translation>Export PDF</translation>
    </message>
    <message>
        <source>导出Excel</source>
        <translation>Export Excel</translation>
    </message>
    <message>
        <source>服务器返回的不是设备读数。</source>
        <translation>The server's answer is not a table of device readings.</translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>Excel 工作簿 (*.xlsx)</source>
        <translation>Excel workbooks (*.xlsx)</translation>
    </message>
    <message>
        <source>正在导出 %1 …</source>
        <translation>Exporting %1 …</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>汀岚无线抄表系统</source>
        <translation>Tinglan Wireless Meter Reading System</translation>
    </message>
</context>
<context>
    <name>TBaojForm</name>
    <message>
        <location filename="../forms/BaojUnit.ui" line="6"/>
        <source>报警日志</source>
        <translation>Alarm Log</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Device name</translation>
    </message>
    <message>
        <source>报警类型</source>
        <translation>Alarm type</translation>
    </message>
    <message>
        <source>报警时间</source>
        <translation>Alarm time</translation>
    </message>
    <message>
        <source>上限报警</source>
        <translation>Upper-limit alarm</translation>
    </message>
    <message>
        <source>下限报警</source>
        <translation>Lower-limit alarm</translation>
    </message>
    <message>
        <source>空管报警</source>
        <translation>Empty-pipe alarm</translation>
    </message>
    <message>
        <source>正在查找报警：%1 / %2 条数据</source>
        <translation>Looking for alarms: %1 / %2 readings</translation>
    </message>
</context>
<context>
    <name>TData_Lj_Form</name>
    <message>
        <location filename="../forms/Data_Lj_Unit.ui" line="9"/>
        <source>累积数据</source>
        <translation>Cumulative Data</translation>
    </message>
    <message>
        <location filename="../forms/Data_Lj_Unit.ui" line="32"/>
        <source>设备名称：</source>
        <translation>Device name:</translation>
    </message>
    <message>
        <location filename="../forms/Data_Lj_Unit.ui" line="45"/>
        <source>起始时间：</source>
        <translation>Start date:</translation>
    </message>
    <message>
        <location filename="../forms/Data_Lj_Unit.ui" line="60"/>
        <source>结束时间：</source>
        <translation>End date:</translation>
    </message>
    <message>
        <location filename="../forms/Data_Lj_Unit.ui" line="75"/>
        <source>查询</source>
        <translation>Query</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Device name</translation>
    </message>
    <message>
        <source>数据时间</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>正向累积</source>
        <translation>Forward total</translation>
    </message>
    <message>
        <source>反向累积</source>
        <translation>Reverse total</translation>
    </message>
    <message>
        <source>查询参数设置错误！</source>
        <translation>The query parameters are not valid!</translation>
    </message>
    <message>
        <source>正在计算累积数据：%1 / %2 个时段</source>
        <translation>Summing periods: %1 / %2</translation>
    </message>
    <message>
        <source>合计</source>
        <translation>Total</translation>
    </message>
</context>
<context>
    <name>TQx_Form</name>
    <message>
        <source>设备名称</source>
        <translation>Device Name</translation>
    </message>
    <message>
        <source>瞬时流量</source>
        <translation>Flow</translation>
    </message>
    <message>
        <source>瞬时流速</source>
        <translation>Velocity</translation>
    </message>
    <message>
        <source>流量百分比</source>
        <translation>Flow %</translation>
    </message>
    <message>
        <source>正向累积</source>
        <translation>Forward Total</translation>
    </message>
    <message>
        <source>反向累积</source>
        <translation>Reverse Total</translation>
    </message>
    <message>
        <source>绘制曲线</source>
        <translation>Draw Curves</translation>
    </message>
    <message>
        <source>数据曲线</source>
        <translation>Data Curves</translation>
    </message>
    <message>
        <source>%1数据曲线</source>
        <translation>%1 Data Curves</translation>
    </message>
    <message>
        <source>请选择设备后绘制曲线！</source>
        <translation>Please choose a device before drawing curves.</translation>
    </message>
    <message>
        <source>读数中的“%1”不是数值（%2，%3）</source>
        <translation>The reading value “%1” is not a number (%2, %3).</translation>
    </message>
</context>
<context>
    <name>TSb_Data_Form</name>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="9"/>
        <source>设备数据</source>
        <translation>Device Data</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="22"/>
        <source>设备地址ID</source>
        <translation>Device ID</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="33"/>
        <source>瞬时流量</source>
        <translation>Flow rate</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="44"/>
        <source>瞬时流速</source>
        <translation>Velocity</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="55"/>
        <source>流量百分比</source>
        <translation>Flow %</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="66"/>
        <source>阻尼系数</source>
        <translation>Damping</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="77"/>
        <source>信号切除</source>
        <translation>Low cut-off</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="88"/>
        <source>频率上限</source>
        <translation>Max. frequency</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="99"/>
        <source>脉冲当量</source>
        <translation>Pulse equivalent</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="110"/>
        <source>脉冲宽度</source>
        <translation>Pulse width</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="121"/>
        <source>密度</source>
        <translation>Density</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="132"/>
        <source>量程</source>
        <translation>Range</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="143"/>
        <source>高报警上限</source>
        <translation>High alarm limit</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="154"/>
        <source>低报警上限</source>
        <translation>Low alarm limit</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="165"/>
        <source>正向累积</source>
        <translation>Forward total</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="176"/>
        <source>反向累积</source>
        <translation>Reverse total</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="187"/>
        <source>上限报警状态</source>
        <translation>Upper alarm</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="198"/>
        <source>下限报警状态</source>
        <translation>Lower alarm</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="209"/>
        <source>空管报警状态</source>
        <translation>Empty-pipe alarm</translation>
    </message>
    <message>
        <location filename="../forms/Sb_Data_Unit.ui" line="220"/>
        <source>数据采集时间：</source>
        <translation>Acquired at:</translation>
    </message>
</context>
<context>
    <name>LongWork</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>quellit::EmbeddedBrowser</name>
    <message>
        <source>页面没有响应脚本调用。</source>
        <translation>The page did not answer the script call.</translation>
    </message>
    <message>
        <source>地图无法显示：客户端以 root 身份运行，而浏览器组件在 root 下不能启用沙箱。请用普通帐号运行客户端，或设置 QTWEBENGINE_DISABLE_SANDBOX=1 后重新启动。</source>
        <translation>The map cannot be shown: the client runs as root, and the browser component cannot use its sandbox under root. Run the client under an ordinary account, or set QTWEBENGINE_DISABLE_SANDBOX=1 and start it again.</translation>
    </message>
    <message>
        <source>地图无法显示：找不到浏览器组件的进程 QtWebEngineProcess，请检查 Qt WebEngine 的安装。</source>
        <translation>The map cannot be shown: the browser component's process QtWebEngineProcess was not found. Please check the Qt WebEngine installation.</translation>
    </message>
    <message>
        <source>地图无法显示：浏览器组件意外结束。关闭此标签页后重新打开可再试一次。</source>
        <translation>The map cannot be shown: the browser component ended unexpectedly. Close this tab and open it again to retry.</translation>
    </message>
</context>
<context>
    <name>BaobiaoReport</name>
    <message>
        <source>设备数据采集报表</source>
        <translation>Device Data Acquisition Report</translation>
    </message>
    <message>
        <source>汀岚无线抄表系统自动化生成报表（页码：[Page]）</source>
        <translation>Report generated automatically by the Tinglan wireless meter reading system (page [Page])</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>设备ID</source>
        <translation>Device ID</translation>
    </message>
    <message>
        <source>瞬时流量</source>
        <translation>Flow Rate</translation>
    </message>
    <message>
        <source>瞬时流速</source>
        <translation>Velocity</translation>
    </message>
    <message>
        <source>流量百分比</source>
        <translation>Flow %</translation>
    </message>
    <message>
        <source>阻尼系数</source>
        <translation>Damping</translation>
    </message>
    <message>
        <source>信号切除</source>
        <translation>Low-Signal Cut-off</translation>
    </message>
    <message>
        <source>频率上限</source>
        <translation>Upper Frequency</translation>
    </message>
    <message>
        <source>脉冲当量</source>
        <translation>Pulse Equivalent</translation>
    </message>
    <message>
        <source>脉冲宽度</source>
        <translation>Pulse Width</translation>
    </message>
    <message>
        <source>密度</source>
        <translation>Density</translation>
    </message>
    <message>
        <source>量程</source>
        <translation>Range</translation>
    </message>
    <message>
        <source>高报警上限</source>
        <translation>High Alarm Limit</translation>
    </message>
    <message>
        <source>低报警上限</source>
        <translation>Low Alarm Limit</translation>
    </message>
    <message>
        <source>正向累积</source>
        <translation>Forward Total</translation>
    </message>
    <message>
        <source>反向累积</source>
        <translation>Reverse Total</translation>
    </message>
    <message>
        <source>上限报警状态</source>
        <translation>Upper-Limit Alarm</translation>
    </message>
    <message>
        <source>下限报警状态</source>
        <translation>Lower-Limit Alarm</translation>
    </message>
    <message>
        <source>空管报警状态</source>
        <translation>Empty-Pipe Alarm</translation>
    </message>
    <message>
        <source>数据采集时间</source>
        <translation>Acquisition Time</translation>
    </message>
</context>
<context>
    <name>ReportTemplate</name>
    <message>
        <source>报表模板 %1 有误：%2</source>
        <translation>The report template %1 is faulty: %2</translation>
    </message>
    <message>
        <source>“%1”应为非负数</source>
        <translation>“%1” must be a number of zero or more</translation>
    </message>
    <message>
        <source>缺少“%1”</source>
        <translation>“%1” is missing</translation>
    </message>
    <message>
        <source>“%1”应为文本</source>
        <translation>“%1” must be a text</translation>
    </message>
    <message>
        <source>“%1”应为 true 或 false</source>
        <translation>“%1” must be true or false</translation>
    </message>
    <message>
        <source>“%1”不是颜色：%2</source>
        <translation>“%1” is not a colour: %2</translation>
    </message>
    <message>
        <source>“%1”缺少字体名</source>
        <translation>“%1” has no font family</translation>
    </message>
    <message>
        <source>“%1”的字号应大于 0</source>
        <translation>The font size of “%1” must be above 0</translation>
    </message>
    <message>
        <source>未知的水平对齐：%1</source>
        <translation>Unknown horizontal alignment: %1</translation>
    </message>
    <message>
        <source>未知的垂直对齐：%1</source>
        <translation>Unknown vertical alignment: %1</translation>
    </message>
    <message>
        <source>未知的对象类型：%1</source>
        <translation>Unknown object type: %1</translation>
    </message>
    <message>
        <source>交叉表只支持一个列层和一个单元层</source>
        <translation>A cross-tab takes one column level and one cell level only</translation>
    </message>
    <message>
        <source>交叉表“%1”没有行层</source>
        <translation>The cross-tab “%1” has no row levels</translation>
    </message>
    <message>
        <source>交叉表“%1”的单元格尺寸应大于 0</source>
        <translation>The cell size of the cross-tab “%1” must be above 0</translation>
    </message>
    <message>
        <source>未知的带区类型：%1</source>
        <translation>Unknown band type: %1</translation>
    </message>
    <message>
        <source>不是报表模板</source>
        <translation>not a report template</translation>
    </message>
    <message>
        <source>不支持的版本 %1</source>
        <translation>version %1 is not supported</translation>
    </message>
    <message>
        <source>页边距大于页面</source>
        <translation>the margins are larger than the page</translation>
    </message>
    <message>
        <source>无法读取报表模板 %1：%2</source>
        <translation>Cannot read the report template %1: %2</translation>
    </message>
    <message>
        <source>报表数据过多</source>
        <translation>The report holds too much data</translation>
    </message>
    <message>
        <source>交叉表需要 %1 个行值，得到 %2 个</source>
        <translation>The cross-tab needs %1 row values, got %2</translation>
    </message>
</context>
<context>
    <name>ReportExport</name>
    <message>
        <source>无法写入文件 %1：%2</source>
        <translation>Cannot write the file %1: %2</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
    <message>
        <source>无法创建工作簿</source>
        <translation>cannot create the workbook</translation>
    </message>
    <message>
        <source>无法添加工作表</source>
        <translation>cannot add a worksheet</translation>
    </message>
</context>
<context>
    <name>quellit::report::ReportPreview</name>
    <message>
        <source>报表预览</source>
        <translation>Report preview</translation>
    </message>
    <message>
        <source>Ctrl+滚轮或 Ctrl+加号/减号缩放，Ctrl+0 恢复 100%，PageUp/PageDown 翻页，Ctrl+P 打印</source>
        <translation>Ctrl+wheel or Ctrl+plus/minus zooms, Ctrl+0 returns to 100%, Page Up/Page Down turn pages, Ctrl+P prints</translation>
    </message>
    <message>
        <source>打印…</source>
        <translation>Print…</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom In</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom Out</translation>
    </message>
    <message>
        <source>实际大小 (100%)</source>
        <translation>Actual Size (100%)</translation>
    </message>
</context>
<context>
    <name>ServerConnection</name>
    <message>
        <source>服务器 %1:%2 现在只接受加密连接。
改用加密连接吗？以后的连接都会加密。</source>
        <translation>The server %1:%2 now accepts only encrypted connections.
Switch to an encrypted connection? All later connections will be encrypted.</translation>
    </message>
    <message>
        <source>第一次连接服务器 %1:%2。
服务器证书的 SHA-256 指纹是：
%3

请向管理员核对这个指纹。信任这个证书并记住它吗？</source>
        <translation>First connection to the server %1:%2.
The SHA-256 fingerprint of its certificate is:
%3

Check this fingerprint with the administrator. Trust this certificate and remember it?</translation>
    </message>
</context>
<context>
    <name>SharedObjects</name>
    <message>
        <source>服务器无法连接，请稍后再试。</source>
        <translation>The server cannot be reached. Please try again later.</translation>
    </message>
</context>
<context>
    <name>GridTools</name>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>导出Excel</source>
        <translation>Export Excel</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>Excel 工作簿 (*.xlsx)</source>
        <translation>Excel workbooks (*.xlsx)</translation>
    </message>
    <message>
        <source>按设备名称筛选</source>
        <translation>Filter by device name</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导出表格</source>
        <translation>Export the table</translation>
    </message>
    <message>
        <source>导出为 CSV 文件…</source>
        <translation>Export as CSV file…</translation>
    </message>
    <message>
        <source>导出为 Excel 文件…</source>
        <translation>Export as Excel file…</translation>
    </message>
</context>
<context>
    <name>TlsLine</name>
    <message>
        <source>内存不足</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>服务器关闭了连接</source>
        <translation>the server closed the connection</translation>
    </message>
    <message>
        <source>TLS 错误 %1</source>
        <translation>TLS error %1</translation>
    </message>
    <message>
        <source>TLS 错误：%1</source>
        <translation>TLS error: %1</translation>
    </message>
</context>
</TS>
