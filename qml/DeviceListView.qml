import QtQuick
import QtQuick.Controls
import Quorilan.UsbHid 1.0
import "components/ListModelUtils.js" as ListModelUtils

// The device list: turns the device manager's arrivals and removals into records of the home page's
// `devicesInfo`, enriches them from the cloud, stores them and shows one card per record. It owns the
// one device manager of the program; pages and panel plugins reach the list through the five functions
// defined on that instance.
Item {
    id: root

    property bool listMode: false
    readonly property alias hidControl: hidControlID
    readonly property alias kvStorage: devKVStorageID
    readonly property alias model: deviceModel
    readonly property string builtInImage: "../assets/image/third-party.png"
    // The record's text and flag fields; a record carries nothing else in the list and the grid.
    readonly property var textFields: ["usbPath", "uuid", "pid", "name", "imageUrl", "productId", "model",
        "firmware", "panelVersion", "panelUrl", "mcu_ver"]
    readonly property var flagFields: ["onlineStatus", "kvStorage", "nameUpgrade"]
    readonly property var productFields: ["productId", "productName", "productImage", "productModel",
        "productVersion", "productFile"]
    // A longer text from the cloud is no address a server would take (request lines end at about
    // 8 KB) and no name to lay out; it would be stored, laid out and logged on every sync.
    readonly property int maxTextLength: 8192
    // Lookups still waiting for their answer (`path`, `request`): cancelled when the list goes away,
    // dropped when the records of their path are removed, stale once a light arrives on their path
    // again (the path names a port, and another light may be plugged in there meanwhile).
    property var pendingLookups: []
    // Paths that arrived and have not been removed since. A lookup's outcome comes later and marks its
    // record online only while the device is still there.
    // (No prototype: a path is only ever a key.)
    property var connectedPaths: Object.create(null)

    signal devicePageSignal(var obj)
    signal deviceMoreSetSignal(var obj)

    function setDevListViewMode(value) {
        listMode = value
    }

    function indexOfPath(path) {
        for (let i = 0; i < devicesInfo.length; ++i) {
            if (devicesInfo[i].usbPath === path)
                return i
        }
        return -1
    }

    // A text as it may enter a record: texts as they are, numbers as their text; anything else is not one.
    function asText(value) {
        if (typeof value === "string")
            return value
        if (typeof value === "number" && isFinite(value))
            return String(value)
        return undefined
    }

    // A model row of fixed types for every role, so that no record can change a role's type in the model
    // (which the list model refuses) and every card finds all its roles.
    function modelRow(record) {
        const row = {}
        for (const field of textFields) {
            const text = asText(record[field])
            row[field] = text === undefined ? "" : text
        }
        for (const field of flagFields)
            row[field] = Boolean(record[field])
        // No usable path, no key: such an entry gets no row.
        row.usbPath = typeof record.usbPath === "string" && record.usbPath !== "" ? record.usbPath : undefined
        return row
    }

    // A stored record as the list keeps it: its own fields with their types made good, without the
    // fields that panel plugins keep in the same stored record (the list reads those from the storage).
    function loadedRecord(uuid, stored) {
        const record = {}
        for (const field of textFields) {
            const text = asText(stored[field])
            if (text !== undefined)
                record[field] = text
        }
        for (const field of flagFields) {
            if (stored[field] !== undefined)
                record[field] = Boolean(stored[field])
        }
        record.uuid = uuid
        record.onlineStatus = false
        if (!record.name)
            record.name = qsTr("Local Device")
        if (!record.imageUrl)
            record.imageUrl = builtInImage
        return record
    }

    function loadStoredDevices() {
        audioVideoSyncID.hidInstance(hidControlID)
        const loaded = []
        for (const uuid of devKVStorageID.getAllUuids()) {
            const stored = devKVStorageID.getAll(uuid)
            if (typeof stored.usbPath !== "string" || stored.usbPath === "") {
                console.warn("设备记录没有路径，未载入:", uuid)
                continue
            }
            loaded.push(loadedRecord(uuid, stored))
        }
        devicesInfo = devicesInfo.concat(loaded)
    }

    // What is wrong with a device's product information, or "" when it can be used.
    function deviceProblem(device) {
        if (device === null || typeof device !== "object" || Array.isArray(device))
            return "not a JSON object"
        if (typeof device.uuid !== "string" || device.uuid === "")
            return "no uuid text"
        for (const key of ["pid", "mcu_ver", "sub_ver"]) {
            if (device[key] !== undefined && device[key] !== null && asText(device[key]) === undefined)
                return key + " is not a text"
        }
        return ""
    }

    // A product field as a record takes it: texts, numbers and flags as their text. A falsy value counts
    // as absent, so the device's own value stands in; so does one that cannot be used, with a warning.
    function productText(device, product, field) {
        const value = product[field]
        if (!value)
            return undefined
        if (typeof value === "number" || typeof value === "boolean")
            return String(value)
        let problem = "is not a text"
        if (typeof value === "string") {
            if (value.length <= maxTextLength)
                return value
            problem = "is longer than " + maxTextLength + " characters"
        }
        console.warn("云端产品字段无效，已忽略:", device.usbPath, device.uuid, field, problem)
        return undefined
    }

    // The product record of an answer body that is a JSON object, with every field a text or absent.
    function productOf(device, body) {
        const product = {}
        const data = body.data
        if (!data)
            return product
        if (typeof data !== "object" || Array.isArray(data)) {
            console.warn("云端产品字段无效，已忽略:", device.usbPath, device.uuid, "data", "is not an object")
            return product
        }
        for (const field of productFields) {
            const text = productText(device, data, field)
            if (text !== undefined)
                product[field] = text
        }
        return product
    }

    function deviceArrived(path, cfg) {
        console.log("onDeviceArrived: ", path, cfg)
        connectedPaths[path] = true
        // Whatever light is in the port now, the one the older lookups were for has left it.
        for (const older of pendingLookups) {
            if (older.path === path)
                older.stale = true
        }
        let device
        try {
            device = JSON.parse(cfg)
        } catch (e) {
            console.warn("产品信息解析失败:", path, e.message)
            return
        }
        const problem = deviceProblem(device)
        if (problem !== "") {
            console.warn("产品信息无效，已忽略:", path, problem)
            return
        }
        const values = {
            "usbPath": path,
            "uuid": device.uuid
        }
        for (const key of ["pid", "mcu_ver", "sub_ver"])
            values[key] = asText(device[key])

        for (const record of devicesInfo) {
            if (record.usbPath === path) {
                record.onlineStatus = true
                hidControlID.syncNow()
            }
        }
        lookUpProduct(values)
    }

    function lookUpProduct(device) {
        const ticket = {
            "path": device.usbPath,
            "cancelled": false,
            "dropped": false,
            "stale": false,
            "request": null
        }
        // An outcome for a path whose records were removed meanwhile would bring the device back; a
        // stale one would put the light that left the port over the one now in it.
        const outcome = handle => value => {
            if (ticket.cancelled)
                return
            pendingLookups = pendingLookups.filter(t => t !== ticket)
            if (ticket.dropped) {
                console.log("设备记录已删除，丢弃查询结果:", device.usbPath, device.uuid)
                return
            }
            if (ticket.stale) {
                console.log("查询结果已过时，丢弃:", device.usbPath, device.uuid)
                return
            }
            handle(value)
        }
        try {
            ticket.request = quorilanServiceApiID.lookupProduct(device.uuid, appVersion)
        } catch (e) {
            lookupFailed(device, e)
            return
        }
        pendingLookups = pendingLookups.concat([ticket])
        const answered = result => {
            try {
                applyAnswer(device, result.data)
            } catch (e) {
                lookupFailed(device, e)
            }
        }
        ticket.request.then(outcome(answered), outcome(error => lookupFailed(device, error)))
    }

    function dropLookups(matches) {
        for (const ticket of pendingLookups) {
            if (matches(ticket))
                ticket.dropped = true
        }
    }

    function applyAnswer(device, body) {
        if (body === null || body === undefined)
            throw new Error("the answer has no body")
        // A body that is not a JSON object (text that did not parse) has no product record and no flag.
        const isObject = typeof body === "object" && !Array.isArray(body)
        const product = isObject ? productOf(device, body) : {}
        console.log("cloud", JSON.stringify(product))

        const index = indexOfPath(device.usbPath)
        const old = index >= 0 ? devicesInfo[index] : null
        const renewName = old === null || old.nameUpgrade
        const record = {
            "usbPath": device.usbPath,
            "uuid": device.uuid,
            "pid": product.productId || device.pid || "",
            "name": renewName ? (product.productName || qsTr("Local Device")) : old.name,
            "imageUrl": typeof product.productImage === "string" && product.productImage.startsWith("http")
                        ? product.productImage : builtInImage,
            "productId": product.productId || device.pid || "",
            "model": product.productModel || "",
            "firmware": product.productVersion || device.mcu_ver || device.sub_ver || "",
            "onlineStatus": isConnected(device.usbPath),
            "kvStorage": isObject ? Boolean(body.success) : undefined,
            "nameUpgrade": old === null ? true : old.nameUpgrade,
            "mcu_ver": device.mcu_ver || ""
        }
        if (product.productVersion)
            record.panelVersion = product.productVersion
        if (product.productFile)
            record.panelUrl = product.productFile

        if (index >= 0) {
            devicesInfo[index] = record
            console.log("设备信息已更新:", record.name, record.usbPath)
        } else {
            devicesInfo.push(record)
            console.log("新设备已添加:", record.name, record.usbPath)
        }
        if (record.kvStorage)
            hidControlID.syncNow()
    }

    function lookupFailed(device, error) {
        const detail = error instanceof Error ? {
                                                    "message": error.message
                                                } : error
        console.warn("产品查询失败:", device.usbPath, device.uuid, JSON.stringify(detail))
        const index = indexOfPath(device.usbPath)
        if (index < 0)
            return
        const record = devicesInfo[index]
        record.onlineStatus = isConnected(device.usbPath)
        record.kvStorage = false
        console.log("缓存恢复上线:", record.name)
        hidControlID.syncNow()
    }

    function isConnected(path) {
        return connectedPaths[path] === true
    }

    function deviceRemoved(path) {
        delete connectedPaths[path]
        audioVideoSyncID.stopCaptureVideo(path)
        const index = indexOfPath(path)
        if (index >= 0)
            devicesInfo[index].onlineStatus = false
        hidControlID.syncNow()
    }

    // Switch-on at start and switch-off at exit follow the preferences as they are when the card is made.
    function cardCreated(card) {
        if (turnOn && devKVStorageID.get(card.uuid, "switch")) {
            hidControlID.dpBoolDataUpdated(card.usbPath, 20, true)
            const videoSync = devKVStorageID.get(card.uuid, "gameVideoSync")
            if (videoSync)
                audioVideoSyncID.startCaptureVideo(card.usbPath, videoSync)
        }
        if (turnOff) {
            devTurnOffSignal.connect(card.switchOffDevice)
            card.switchesOffAtExit = true
        }
    }

    function cardDestroyed(card) {
        if (card.switchesOffAtExit)
            devTurnOffSignal.disconnect(card.switchOffDevice)
    }

    Component.onDestruction: {
        for (const ticket of pendingLookups) {
            ticket.cancelled = true
            ticket.request.abort()
        }
    }

    HIDControl {
        id: hidControlID

        function syncNow() {
            for (const record of devicesInfo) {
                if (record.kvStorage)
                    devKVStorageID.setMultiple(record.uuid, record)
            }
            ListModelUtils.sync(deviceModel, devicesInfo.map(root.modelRow), {
                                    "key": "usbPath"
                                })
        }

        function removeDeviceByUsbPath(usbPath, uuid) {
            root.dropLookups(ticket => ticket.path === usbPath)
            const kept = devicesInfo.filter(record => record.usbPath !== usbPath)
            const dropped = kept.length !== devicesInfo.length
            devicesInfo = kept
            if (dropped)
                syncNow()
            devKVStorageID.removeDevice(uuid)
        }

        function setDeviceOffline(usbPath) {
            const index = root.indexOfPath(usbPath)
            if (index >= 0)
                devicesInfo[index].onlineStatus = false
            syncNow()
        }

        function clearAllDevices() {
            root.dropLookups(() => true)
            devicesInfo = []
            syncNow()
        }

        function printAllDevices() {
            console.log("=== 当前设备", devicesInfo.length, "台 ===")
            for (let i = 0; i < devicesInfo.length; ++i) {
                const record = devicesInfo[i]
                console.log("[" + i + "]", record.name, record.usbPath, "online:", record.onlineStatus)
            }
        }

        onDeviceArrived: (path, cfg) => root.deviceArrived(path, cfg)
        onDeviceRemoved: path => root.deviceRemoved(path)
    }

    DeviceKVStorage {
        id: devKVStorageID

        objectName: "deviceList"

        Component.onCompleted: root.loadStoredDevices()
    }

    ListModel {
        id: deviceModel
    }

    Image {
        objectName: "emptyBackground"
        anchors.fill: parent
        anchors.margins: 90
        visible: deviceModel.count === 0
        // Decoded only while it shows, and with the page's first frame: decoded aside, it came a
        // frame later, and a frame takes longer to draw than the picture to decode.
        source: visible ? "../assets/image/background.png" : ""
        fillMode: Image.PreserveAspectFit
    }

    GridView {
        id: grid

        // Armed again once the content is back near its top, so each pull-down logs once.
        property bool pullLogged: false
        readonly property real pulledDown: originY - contentY

        objectName: "deviceGrid"
        anchors.fill: parent
        anchors.leftMargin: 35
        anchors.rightMargin: 35
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        clip: true
        cellWidth: 360
        cellHeight: root.listMode ? 173 : 285
        model: deviceModel

        onPulledDownChanged: {
            if (!pullLogged && pulledDown > 80) {
                pullLogged = true
                console.log("-------------------------")
            } else if (pullLogged && pulledDown < 50) {
                pullLogged = false
            }
        }

        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: grid.contentHeight > grid.height
        }

        delegate: DeviceCard {
            id: card

            property bool switchesOffAtExit: false

            function switchOffDevice() {
                audioVideoSyncID.stopCaptureVideo(usbPath)
                hidControlID.dpBoolDataUpdated(usbPath, 20, false)
            }

            listMode: root.listMode

            onCardClicked: root.devicePageSignal({
                                                     "usbPath": usbPath,
                                                     "devUUID": uuid,
                                                     "productId": productId,
                                                     "panelVersion": panelVersion,
                                                     "panelUrl": panelUrl
                                                 })
            onMoreClicked: root.deviceMoreSetSignal({
                                                        "usbPath": usbPath,
                                                        "imageUrl": imageUrl,
                                                        "uuid": uuid,
                                                        "productName": name,
                                                        "productVersion": mcu_ver
                                                    })
            Component.onCompleted: root.cardCreated(card)
            Component.onDestruction: root.cardDestroyed(card)
        }
    }
}
