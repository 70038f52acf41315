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
</TS>
