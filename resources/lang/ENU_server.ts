<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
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
        <location filename="../../meterserver/CallHandler.cpp" line="234"/>
        <source>period dates must be written yyyy-MM-dd, not &quot;%1&quot; and &quot;%2&quot;</source>
        <translation>period dates must be written yyyy-MM-dd, not &quot;%1&quot; and &quot;%2&quot;</translation>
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
        <location filename="../../meterserver/main.cpp" line="28"/>
        <source>usage:
  QuellitServer [serve] [--db FILE | --database postgresql://...] [--listen ADDR] [--port N]
  QuellitServer init    --db FILE
  QuellitServer demo    --db FILE [--devices N] [--days D] [--interval-minutes M] [--seed S]
  QuellitServer user add|passwd --db FILE --class ID --name NAME   (password on standard input)
  QuellitServer import  --db FILE readings.csv   (header row of column names)
</source>
        <translation>usage:
  QuellitServer [serve] [--db FILE | --database postgresql://...] [--listen ADDR] [--port N]
  QuellitServer init    --db FILE
  QuellitServer demo    --db FILE [--devices N] [--days D] [--interval-minutes M] [--seed S]
  QuellitServer user add|passwd --db FILE --class ID --name NAME   (password on standard input)
  QuellitServer import  --db FILE readings.csv   (header row of column names)
</translation>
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
</context>
</TS>
