<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Main</name>
    <message>
        <source>Title</source>
        <translation>Halvarune</translation>
    </message>
</context>
<context>
    <name>SystemTray</name>
    <message>
        <source>Title</source>
        <translation>Halvarune</translation>
    </message>
</context>
<context>
    <name>SystemTrayMenu</name>
    <message>
        <source>Open Program</source>
        <translation>打开程序</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>打开设置</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>UIManager</name>
    <message>
        <source>Same as the system</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>Minimized to tray</source>
        <translation>最小化到托盘</translation>
    </message>
    <message>
        <source>Close the software</source>
        <translation>退出软件</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>禁用</translation>
    </message>
    <message>
        <source>Start normally</source>
        <translation>正常启动</translation>
    </message>
</context>
</TS>
