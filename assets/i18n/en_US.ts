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
</TS>
