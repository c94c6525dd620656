<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>About</name>
    <message>
        <source>companyName</source>
        <translation>Halvarune</translation>
    </message>
    <message>
        <source>Official Website:</source>
        <translation>Official Website:</translation>
    </message>
    <message>
        <source>companyUrl</source>
        <translation>www.halvarune.app</translation>
    </message>
    <message>
        <source>companyIntroduce</source>
        <translation>Halvarune is a desktop companion for USB lighting devices. It finds your lights as you plug them in, keeps every device you have ever connected, lets the colours of your screen and the rhythm of your music flow into them, and brings each model&apos;s own control panel to your desktop. Made by a small independent team that loves light, and free to use.</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Should all cache data be cleared?</source>
        <translation>Should all cache data be cleared?</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Select Language</source>
        <translation>Select Language</translation>
    </message>
    <message>
        <source>Video sampling frame rate</source>
        <translation>Video sampling frame rate</translation>
    </message>
    <message>
        <source>Turn on all devices at startup</source>
        <translation>Turn on all devices at startup</translation>
    </message>
    <message>
        <source>Shut down all devices when exiting</source>
        <translation>Shut down all devices when exiting</translation>
    </message>
    <message>
        <source>Automatic startup</source>
        <translation>Automatic startup</translation>
    </message>
    <message>
        <source>Clear Cache</source>
        <translation>Clear Cache</translation>
    </message>
    <message>
        <source>Close the main panel</source>
        <translation>Close the main panel</translation>
    </message>
</context>
<context>
    <name>ConventionalProblem</name>
    <message>
        <source>How to do if you cannot find devices when you scan?</source>
        <translation>How to do if you cannot find devices when you scan?</translation>
    </message>
    <message>
        <source>1. Make sure PC is connected to router (WLAN/Wi-Fi);</source>
        <translation>1. Make sure PC is connected to router (WLAN/Wi-Fi);</translation>
    </message>
    <message>
        <source>2. Make sure PC, router and device are under same LAN;</source>
        <translation>2. Make sure PC, router and device are under same LAN;</translation>
    </message>
    <message>
        <source>3. Device supports 2.4GHz Wi-Fi only.</source>
        <translation>3. Device supports 2.4GHz Wi-Fi only.</translation>
    </message>
    <message>
        <source>How to do troubleshooting when the devices added offline?</source>
        <translation>How to do troubleshooting when the devices added offline?</translation>
    </message>
    <message>
        <source>1. Make sure device is turned on;</source>
        <translation>1. Make sure device is turned on;</translation>
    </message>
    <message>
        <source>2. Make sure computer and device are under same network;</source>
        <translation>2. Make sure computer and device are under same network;</translation>
    </message>
    <message>
        <source>3. Make sure the network is stable.</source>
        <translation>3. Make sure the network is stable.</translation>
    </message>
    <message>
        <source>Does the APP charge for using?</source>
        <translation>Does the APP charge for using?</translation>
    </message>
    <message>
        <source>No.</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>For more information</source>
        <translation>For more information</translation>
    </message>
    <message>
        <source>please write to </source>
        <translation>please write to </translation>
    </message>
    <message>
        <source>email</source>
        <translation>support@halvarune.app</translation>
    </message>
</context>
<context>
    <name>DeviceCard</name>
    <message>
        <source>Disconnect</source>
        <translation>Disconnect</translation>
    </message>
</context>
<context>
    <name>DeviceListView</name>
    <message>
        <source>Local Device</source>
        <translation>Local Device</translation>
    </message>
</context>
<context>
    <name>DeviceMoreItem</name>
    <message>
        <source>Device Upgrade</source>
        <translation>Device Upgrade</translation>
    </message>
</context>
<context>
    <name>DeviceMoreSet</name>
    <message>
        <source>Remove Device</source>
        <translation>Remove Device</translation>
    </message>
</context>
<context>
    <name>DeviceMoreUpgrade</name>
    <message>
        <source>Module version: </source>
        <translation>Module version: </translation>
    </message>
</context>
<context>
    <name>HomeUI</name>
    <message>
        <source>All Device</source>
        <translation>All Device</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Title</source>
        <translation>Halvarune</translation>
    </message>
</context>
<context>
    <name>PlatformSet</name>
    <message>
        <source>Configuration</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>Help Center</source>
        <translation>Help Center</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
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
