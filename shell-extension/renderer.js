// areaframe's part inside GNOME Shell: a thin renderer that the program talks to over the
// session bus. It lists the Shell's monitors and says when they change, and draws the bands
// of device pixels a caller sends, one actor each, above every window; the program computes
// every pixel itself. The entry forms for each Shell (legacy imports, ES modules) wrap this
// file: the lines before it import Clutter, Cogl, Gio, GLib, Meta, St and Main.

const BUS_NAME = 'org.areaframe.Shell';
const OBJECT_PATH = '/org/areaframe/Shell';
const INTERFACE = 'org.areaframe.Shell1';
const UNKNOWN_MONITOR = `${INTERFACE}.Error.UnknownMonitor`;
const BAD_BAND = `${INTERFACE}.Error.BadBand`;
const MOST_BANDS = 16;
const LONGEST_SIDE = 32767;

const INTERFACE_XML = `<node>
  <interface name="${INTERFACE}">
    <method name="GetMonitors">
      <arg name="monitors" type="a(uiiiid)" direction="out"/>
    </method>
    <method name="ShowFrame">
      <arg name="monitor_id" type="u" direction="in"/>
      <arg name="bands" type="a(iiiiay)" direction="in"/>
      <arg name="serial" type="u" direction="out"/>
    </method>
    <method name="HideFrame"/>
    <signal name="MonitorsChanged"/>
    <signal name="FramePainted">
      <arg name="serial" type="u"/>
    </signal>
  </interface>
</node>`;

// A band's pixels as the content of an actor. Later Shells (GNOME 48 among them) want the
// Cogl context first; GNOME 43 has no such argument.
function imageOf(pixels, width, height) {
    const content = St.ImageContent.new_with_preferred_size(width, height);
    const format = Cogl.PixelFormat.BGRA_8888_PRE;
    if (content.set_bytes.length >= 6) {
        const context = global.stage.context.get_backend().get_cogl_context();
        content.set_bytes(context, pixels, format, width, height, width * 4);
    } else {
        content.set_bytes(pixels, format, width, height, width * 4);
    }
    return content;
}

function overlaps(a, b) {
    return a.x < b.x + b.width && b.x < a.x + a.width &&
        a.y < b.y + b.height && b.y < a.y + a.height;
}

// One bus client's frame: its actors, the serial of its last frame, and the wait for the
// paint that shows it.
class Caller {
    constructor(name, onVanished) {
        this.name = name;
        this.actors = [];
        this.serial = 0;
        this.paintHandler = 0;
        this.watch = Gio.bus_watch_name_on_connection(Gio.DBus.session, name,
            Gio.BusNameWatcherFlags.NONE, null, () => onVanished(this));
    }

    clearActors() {
        for (const actor of this.actors)
            actor.destroy();
        this.actors = [];
    }

    stopWaiting() {
        if (this.paintHandler !== 0)
            global.stage.disconnect(this.paintHandler);
        this.paintHandler = 0;
    }

    forget() {
        this.stopWaiting();
        this.clearActors();
        Gio.bus_unwatch_name(this.watch);
    }
}

var Renderer = class Renderer {
    enable() {
        this._callers = new Map();
        this._monitors = [];
        this._nextMonitorId = 1;
        this._group = new Clutter.Actor({name: 'areaframe', reactive: false});
        // The top chrome lies above every window, full-screen ones included, and is never
        // hidden for them (no trackFullscreen); the frame takes no part of the input region.
        Main.layoutManager.addTopChrome(this._group, {affectsInputRegion: false});
        this._connection = Gio.DBus.session;
        this._mutterSettings = new Gio.Settings({schema_id: 'org.gnome.mutter'});
        this._updateMonitors();
        this._monitorsHandler = Main.layoutManager.connect('monitors-changed', () => {
            this._updateMonitors();
            this._connection.emit_signal(null, OBJECT_PATH, INTERFACE, 'MonitorsChanged', null);
        });
        const info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0];
        this._registration = this._connection.register_object(OBJECT_PATH, info,
            this._call.bind(this), null, null);
        this._nameOwner = Gio.bus_own_name_on_connection(this._connection, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._nameOwner);
        this._connection.unregister_object(this._registration);
        Main.layoutManager.disconnect(this._monitorsHandler);
        for (const caller of this._callers.values())
            caller.forget();
        this._callers.clear();
        this._group.destroy();
        this._group = null;
        this._mutterSettings = null;
        this._connection = null;
    }

    // The monitors in the Shell's order. A monitor is known by its place and scale: moved,
    // resized or rescaled it is a new one, since the pixels drawn for it no longer fit.
    //
    // With scale-monitor-framebuffer (GNOME's fractional scaling) the stage is the logical
    // layout, as xdg-output and Xwayland report it, and each monitor's view draws `scale`
    // device pixels per stage unit. Without it the stage is in device pixels, and so are
    // the places and sizes that xdg-output and Xwayland report (checked on GNOME 43: a
    // 1920x1080 monitor at 200 % right of another is 1920x1080 at x 1920 there). A monitor
    // is then listed at its place on the stage but as wide as its device pixels divided by
    // its scale, so that areas on it are in its logical pixels from its top-left corner and
    // the stroke is as wide as the Shell draws its own lines.
    _updateMonitors() {
        const known = this._monitors;
        const logicalStage = Meta.is_wayland_compositor() &&
            this._mutterSettings.get_strv('experimental-features')
                .includes('scale-monitor-framebuffer');
        this._monitors = Main.layoutManager.monitors.map(monitor => {
            const scale = global.display.get_monitor_scale(monitor.index);
            const viewScale = logicalStage ? scale : 1;
            const entry = {
                x: monitor.x,
                y: monitor.y,
                width: Math.round(monitor.width * viewScale / scale),
                height: Math.round(monitor.height * viewScale / scale),
                scale,
                viewScale,
                stage: {x: monitor.x, y: monitor.y, width: monitor.width, height: monitor.height},
            };
            const same = known.find(m => m.x === entry.x && m.y === entry.y &&
                m.width === entry.width && m.height === entry.height && m.scale === scale &&
                m.viewScale === viewScale);
            entry.id = same ? same.id : this._nextMonitorId++;
            return entry;
        });
        // A frame drawn for a monitor that is gone would lie wrong; its caller draws again.
        for (const caller of this._callers.values()) {
            if (caller.monitorId !== undefined && !this._monitorOf(caller.monitorId)) {
                caller.stopWaiting();
                caller.clearActors();
                caller.monitorId = undefined;
            }
        }
    }

    _monitorOf(id) {
        return this._monitors.find(monitor => monitor.id === id);
    }

    _call(connection, sender, path, iface, method, parameters, invocation) {
        try {
            if (method === 'GetMonitors')
                invocation.return_value(this._monitorList());
            else if (method === 'ShowFrame')
                invocation.return_value(this._showFrame(sender, parameters));
            else if (method === 'HideFrame')
                invocation.return_value(this._hideFrame(sender));
        } catch (error) {
            if (!(error instanceof CallError))
                logError(error, `areaframe: ${method}`);
            invocation.return_dbus_error(error instanceof CallError ? error.name
                : 'org.freedesktop.DBus.Error.Failed', error.message);
        }
    }

    _monitorList() {
        return new GLib.Variant('(a(uiiiid))', [this._monitors.map(m =>
            [m.id, m.x, m.y, m.width, m.height, m.scale])]);
    }

    _callerFor(sender) {
        let caller = this._callers.get(sender);
        if (!caller) {
            caller = new Caller(sender, gone => {
                gone.forget();
                this._callers.delete(gone.name);
            });
            this._callers.set(sender, caller);
        }
        return caller;
    }

    // Replaces the caller's frame by the bands, all in one change of the stage.
    _showFrame(sender, parameters) {
        const monitorId = parameters.get_child_value(0).get_uint32();
        const monitor = this._monitorOf(monitorId);
        if (!monitor)
            throw new CallError(UNKNOWN_MONITOR, `There is no monitor ${monitorId} now`);
        const bands = readBands(parameters.get_child_value(1));
        const caller = this._callerFor(sender);
        const before = caller.actors.length > 0 ? this._monitorOf(caller.monitorId) : null;
        const actors = bands.map(band => this._actorFor(band, monitor));
        caller.clearActors();
        for (const actor of actors)
            this._group.add_child(actor);
        caller.actors = actors;
        caller.monitorId = monitorId;
        caller.serial += 1;
        const changed = [before, actors.length > 0 ? monitor : null].filter(m => m);
        this._tellWhenPainted(caller, changed);
        return new GLib.Variant('(u)', [caller.serial]);
    }

    _hideFrame(sender) {
        const caller = this._callers.get(sender);
        if (caller) {
            caller.stopWaiting();
            caller.clearActors();
        }
        return null;
    }

    // A band of device pixels from the monitor's top-left, at stage position monitor +
    // device / view scale: drawn 1:1 onto the monitor's device pixels, nearest filtering
    // against any rounding.
    _actorFor(band, monitor) {
        const actor = new Clutter.Actor({
            reactive: false,
            x: monitor.stage.x + band.x / monitor.viewScale,
            y: monitor.stage.y + band.y / monitor.viewScale,
            width: band.width / monitor.viewScale,
            height: band.height / monitor.viewScale,
            content: imageOf(band.pixels, band.width, band.height),
        });
        actor.set_content_scaling_filters(Clutter.ScalingFilter.NEAREST,
            Clutter.ScalingFilter.NEAREST);
        return actor;
    }

    // FramePainted goes to the caller alone, once the views of the monitors whose pixels
    // changed have painted; at once when nothing on the screen changed.
    _tellWhenPainted(caller, monitors) {
        caller.stopWaiting();
        const serial = caller.serial;
        const tell = () => {
            if (this._connection && this._callers.get(caller.name) === caller) {
                this._connection.emit_signal(caller.name, OBJECT_PATH, INTERFACE,
                    'FramePainted', new GLib.Variant('(u)', [serial]));
            }
        };
        if (monitors.length === 0) {
            GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
                tell();
                return GLib.SOURCE_REMOVE;
            });
            return;
        }
        let waiting = monitors.map(m => m.stage);
        caller.paintHandler = global.stage.connect('after-paint', (stage, view) => {
            const layout = view ? view.layout : null;
            waiting = layout ? waiting.filter(rect => !overlaps(rect, layout)) : [];
            if (waiting.length > 0)
                return;
            caller.stopWaiting();
            tell();
        });
    }
};

// An error for the caller, under one of the interface's error names.
class CallError extends Error {
    constructor(name, message) {
        super(message);
        this.name = name;
    }
}

// The bands of a ShowFrame call, each checked: a size of 1 to 32767 device pixels a side
// and exactly 4 bytes a pixel.
function readBands(array) {
    const count = array.n_children();
    if (count > MOST_BANDS)
        throw new CallError(BAD_BAND, `${count} bands are more than ${MOST_BANDS}`);
    const bands = [];
    for (let i = 0; i < count; i++) {
        const band = array.get_child_value(i);
        const [x, y, width, height] = [0, 1, 2, 3].map(j => band.get_child_value(j).get_int32());
        const pixels = band.get_child_value(4).get_data_as_bytes();
        if (width < 1 || height < 1 || width > LONGEST_SIDE || height > LONGEST_SIDE)
            throw new CallError(BAD_BAND, `Band ${i} is ${width}x${height} pixels`);
        if (pixels.get_size() !== width * height * 4) {
            throw new CallError(BAD_BAND,
                `Band ${i} has ${pixels.get_size()} bytes for ${width}x${height} pixels`);
        }
        bands.push({x, y, width, height, pixels});
    }
    return bands;
}
