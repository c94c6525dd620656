<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>About</name>
    <message>
        <source>companyName</source>
        <translation>Halvarune</translation>
    </message>
    <message>
        <source>Official Website:</source>
        <translation>官方网站：</translation>
    </message>
    <message>
        <source>companyUrl</source>
        <translation>www.halvarune.app</translation>
    </message>
    <message>
        <source>companyIntroduce</source>
        <translation>Halvarune 是一款 USB 灯光设备的桌面伴侣。设备插入即被发现，曾经连接过的每台设备都会被记住；屏幕的色彩与音乐的节奏可以实时流入灯光，每种型号专属的控制面板也会出现在您的桌面上。由一支热爱光的独立小团队打造，免费使用。</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Should all cache data be cleared?</source>
        <translation>是否清除所有缓存数据？</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Select Language</source>
        <translation>选择语言</translation>
    </message>
    <message>
        <source>Video sampling frame rate</source>
        <translation>视频采样帧率</translation>
    </message>
    <message>
        <source>Turn on all devices at startup</source>
        <translation>启动时打开所有设备</translation>
    </message>
    <message>
        <source>Shut down all devices when exiting</source>
        <translation>退出时关闭所有设备</translation>
    </message>
    <message>
        <source>Automatic startup</source>
        <translation>开机自启动</translation>
    </message>
    <message>
        <source>Clear Cache</source>
        <translation>清除缓存</translation>
    </message>
    <message>
        <source>Close the main panel</source>
        <translation>关闭主面板时</translation>
    </message>
</context>
<context>
    <name>ConventionalProblem</name>
    <message>
        <source>How to do if you cannot find devices when you scan?</source>
        <translation>扫描时找不到设备怎么办？</translation>
    </message>
    <message>
        <source>1. Make sure PC is connected to router (WLAN/Wi-Fi);</source>
        <translation>1. 请确认电脑已连接路由器（WLAN/Wi-Fi）；</translation>
    </message>
    <message>
        <source>2. Make sure PC, router and device are under same LAN;</source>
        <translation>2. 请确认电脑、路由器和设备处于同一局域网；</translation>
    </message>
    <message>
        <source>3. Device supports 2.4GHz Wi-Fi only.</source>
        <translation>3. 设备仅支持 2.4GHz Wi-Fi。</translation>
    </message>
    <message>
        <source>How to do troubleshooting when the devices added offline?</source>
        <translation>已添加的设备离线时如何排查？</translation>
    </message>
    <message>
        <source>1. Make sure device is turned on;</source>
        <translation>1. 请确认设备已开机；</translation>
    </message>
    <message>
        <source>2. Make sure computer and device are under same network;</source>
        <translation>2. 请确认电脑与设备处于同一网络；</translation>
    </message>
    <message>
        <source>3. Make sure the network is stable.</source>
        <translation>3. 请确认网络稳定。</translation>
    </message>
    <message>
        <source>Does the APP charge for using?</source>
        <translation>本软件收费吗？</translation>
    </message>
    <message>
        <source>No.</source>
        <translation>不收费。</translation>
    </message>
    <message>
        <source>For more information</source>
        <translation>更多信息</translation>
    </message>
    <message>
        <source>please write to </source>
        <translation>请发送邮件至 </translation>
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
        <translation>已断开</translation>
    </message>
</context>
<context>
    <name>DeviceListView</name>
    <message>
        <source>Local Device</source>
        <translation>本地设备</translation>
    </message>
</context>
<context>
    <name>DeviceMoreItem</name>
    <message>
        <source>Device Upgrade</source>
        <translation>设备升级</translation>
    </message>
</context>
<context>
    <name>DeviceMoreSet</name>
    <message>
        <source>Remove Device</source>
        <translation>移除设备</translation>
    </message>
</context>
<context>
    <name>DeviceMoreUpgrade</name>
    <message>
        <source>Module version: </source>
        <translation>模块版本：</translation>
    </message>
</context>
<context>
    <name>HomeUI</name>
    <message>
        <source>All Device</source>
        <translation>全部设备</translation>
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
        <translation>常规设置</translation>
    </message>
    <message>
        <source>Help Center</source>
        <translation>帮助中心</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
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
