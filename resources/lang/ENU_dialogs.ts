<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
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
</context>
</TS>
