<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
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
        <translation>Open Program</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Open Settings</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>UIManager</name>
    <message>
        <source>Same as the system</source>
        <translation>Same as the system</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>Minimized to tray</source>
        <translation>Minimized to tray</translation>
    </message>
    <message>
        <source>Close the software</source>
        <translation>Close the software</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>Start normally</source>
        <translation>Start normally</translation>
    </message>
</context>
</TS>
