#include "dbus_tray.h"

// Before sd-bus, so that its macros never meet ours.
#include "bus_thread.h"
#include "task_threads.h"
#include "tray_menu.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace talmora::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "talmora-transfer";
constexpr auto kStartWait = std::chrono::seconds(5);

// Each item in this process gets a name of its own.
std::atomic<int> itemSerial{0};

struct Pixmap {
  int size;
  std::string argb;  // ARGB32 in network byte order, as the item's pixmaps are
};

std::vector<Pixmap> iconPixmaps() {
  std::vector<Pixmap> out;
  for (int s : kTrayIconSizes) {
    Pixmap p{s, {}};
    p.argb.reserve(size_t(s) * s * 4);
    for (uint32_t v : trayIconPixels(s)) {
      for (int sh : {24, 16, 8, 0}) p.argb.push_back(char(v >> sh));
    }
    out.push_back(std::move(p));
  }
  return out;
}

int appendPixmaps(sd_bus_message* m, const std::vector<Pixmap>* px) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (size_t i = 0; px && r >= 0 && i < px->size(); i++) {
    const Pixmap& p = (*px)[i];
    r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", p.size, p.size);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// One {sv} entry holding a string or a boolean.
int appendEntry(sd_bus_message* m, const char* key, const char* s) {
  return sd_bus_message_append(m, "{sv}", key, "s", s);
}
int appendEntry(sd_bus_message* m, const char* key, bool b) {
  return sd_bus_message_append(m, "{sv}", key, "b", int(b));
}

}  // namespace

struct DbusTray::Impl {
  std::unique_ptr<BusThread> bus;
  std::string name;
  std::vector<Pixmap> pixmaps = iconPixmaps();
  TaskThreads hookThreads;

  std::mutex mu;  // guards the fields up to the bus-thread ones
  std::condition_variable cv;
  TrayHooks hooks;
  std::string tooltip;
  std::string status;  // a companion's menu line
  bool started = false;
  bool removed = false;
  std::optional<bool> registered;  // the watcher's last answer

  // Bus thread only.
  sd_bus_slot* itemSlot = nullptr;
  sd_bus_slot* menuSlot = nullptr;
  sd_bus_slot* ownerSlot = nullptr;
  sd_bus_slot* callSlot = nullptr;
  uint32_t revision = 1;
  std::optional<bool> shownRu;  // the language of the layout last handed out

  ~Impl() {
    bus.reset();  // ends the bus thread before the hooks' threads are waited for
  }

  TrayHooks hooksNow() {
    std::lock_guard lk(mu);
    return removed ? TrayHooks{} : hooks;
  }

  void open(const std::string& suffix) {
    auto h = hooksNow();
    if (h.Open) hookThreads.run([open = h.Open, suffix] { open(suffix); });
  }

  bool ru() {
    auto h = hooksNow();
    return !h.RuMenu || h.RuMenu();  // Russian when no hook says otherwise
  }

  // ------------------------------------------------------------ watcher

  static int onRegistered(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    sd_bus_slot_unref(self->callSlot);
    self->callSlot = nullptr;
    std::lock_guard lk(self->mu);
    self->registered = !sd_bus_message_is_method_error(m, nullptr);
    self->cv.notify_all();
    return 0;
  }

  void registerL(sd_bus* b) {
    sd_bus_slot_unref(callSlot);
    callSlot = nullptr;
    sd_bus_call_method_async(b, &callSlot, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                             onRegistered, this, "s", name.c_str());
  }

  static int onOwnerChanged(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    const char *n = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &n, &oldOwner, &newOwner) < 0) return 0;
    // A new panel: it knows nothing of us until told.
    if (newOwner && *newOwner) self->registerL(sd_bus_message_get_bus(m));
    return 0;
  }

  void offerL(sd_bus* b);
  void withdrawL(sd_bus* b) {
    for (sd_bus_slot** s : {&itemSlot, &menuSlot, &ownerSlot, &callSlot}) {
      sd_bus_slot_unref(*s);
      *s = nullptr;
    }
    sd_bus_release_name(b, name.c_str());
    sd_bus_flush(b);
  }

  // Removes the icon, then ends the program, never on the bus thread.
  void quit() {
    std::function<void()> q;
    {
      std::lock_guard lk(mu);
      if (removed) return;
      q = hooks.Quit;
      removed = true;
    }
    // After the reply to the click that asked for it has gone out.
    bus->post([this, q](sd_bus* b) {
      withdrawL(b);
      if (q) hookThreads.run(q);
    });
  }

  void command(int id) {
    if (id == kTrayOpen) open("");
    if (id == kTrayUpdates) open("?update=1");
    if (id == kTrayQuit) quit();
  }

  // ------------------------------------------------------------ item

  static int itemProperty(sd_bus*, const char*, const char*, const char* p, sd_bus_message* reply, void* ud,
                          sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    std::string tip;
    {
      std::lock_guard lk(self->mu);
      tip = self->tooltip;
    }
    auto is = [&](const char* n) { return std::strcmp(p, n) == 0; };
    if (is("Category")) return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (is("Id")) return sd_bus_message_append(reply, "s", kIconName);
    if (is("Title")) return sd_bus_message_append(reply, "s", "Talmora Transfer");
    if (is("Status")) return sd_bus_message_append(reply, "s", "Active");
    if (is("WindowId")) return sd_bus_message_append(reply, "i", 0);
    if (is("IconName")) return sd_bus_message_append(reply, "s", kIconName);
    if (is("IconPixmap")) return appendPixmaps(reply, &self->pixmaps);
    if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return appendPixmaps(reply, nullptr);
    if (is("ItemIsMenu")) return sd_bus_message_append(reply, "b", 0);
    if (is("Menu")) return sd_bus_message_append(reply, "o", kMenuPath);
    if (is("ToolTip")) {
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = sd_bus_message_append(reply, "s", kIconName);
      if (r >= 0) r = appendPixmaps(reply, nullptr);
      if (r >= 0) r = sd_bus_message_append(reply, "ss", tip.c_str(), "");
      if (r >= 0) r = sd_bus_message_close_container(reply);
      return r;
    }
    return sd_bus_message_append(reply, "s", "");  // the empty names
  }

  static int activate(sd_bus_message* m, void* ud, sd_bus_error*) {
    static_cast<Impl*>(ud)->open("");
    return sd_bus_reply_method_return(m, "");
  }

  static int ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  // ------------------------------------------------------------ menu

  // The layout's item ids: 0 the root, the commands, and the separator,
  // which needs an id of its own on the bus.
  static constexpr int kSeparatorId = 4;

  std::vector<TrayMenuItem> items(bool ru) {
    std::vector<TrayMenuItem> v;
    {
      std::lock_guard lk(mu);
      v = hooks.Open ? trayMenu(ru) : companionTrayMenu(ru, status);
    }
    for (auto& it : v) {
      if (it.separator) it.id = kSeparatorId;
    }
    return v;
  }

  // Hands out the language asked now; a change since the last layout is a
  // new revision.
  bool langNow(bool* changed) {
    bool r = ru();
    *changed = shownRu && *shownRu != r;
    if (*changed) revision++;
    shownRu = r;
    return r;
  }

  static int appendProps(sd_bus_message* m, int id, const std::vector<TrayMenuItem>& all) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (id == 0) {
      if (r >= 0) r = appendEntry(m, "children-display", "submenu");
    } else {
      for (auto& it : all) {
        if (it.id != id) continue;
        if (it.separator) {
          if (r >= 0) r = appendEntry(m, "type", "separator");
        } else {
          if (r >= 0) r = appendEntry(m, "label", it.label.c_str());
          if (r >= 0) r = appendEntry(m, "enabled", it.enabled);
        }
        if (r >= 0) r = appendEntry(m, "visible", true);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  static int appendNode(sd_bus_message* m, int id, const std::vector<TrayMenuItem>& all, int depth) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = appendProps(m, id, all);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (id == 0 && depth != 0) {
      for (size_t i = 0; r >= 0 && i < all.size(); i++) {
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = appendNode(m, all[i].id, all, depth - 1);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  static bool known(int id) { return id >= 0 && id <= kTrayStatus; }

  static int getLayout(sd_bus_message* m, void* ud, sd_bus_error* err) {
    auto* self = static_cast<Impl*>(ud);
    int32_t parent = 0, depth = -1;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    if (!known(parent)) return sd_bus_error_set(err, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
    bool changed;
    auto all = self->items(self->langNow(&changed));
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", self->revision);
    if (r >= 0) r = appendNode(reply, parent, all, depth);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int getGroupProperties(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    std::vector<int32_t> ids;
    const void* data = nullptr;
    size_t n = 0;
    int r = sd_bus_message_read_array(m, 'i', &data, &n);
    if (r < 0) return r;
    ids.assign(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + n / sizeof(int32_t));
    bool changed;
    auto all = self->items(self->langNow(&changed));
    if (ids.empty()) {
      ids.push_back(0);
      for (auto& it : all) ids.push_back(it.id);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (size_t i = 0; r >= 0 && i < ids.size(); i++) {
      if (!known(ids[i])) continue;
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", ids[i]);
      if (r >= 0) r = appendProps(reply, ids[i], all);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int event(sd_bus_message* m, void* ud, sd_bus_error* err) {
    auto* self = static_cast<Impl*>(ud);
    int32_t id = 0;
    const char* what = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &what);
    if (r < 0) return r;
    if (!known(id)) return sd_bus_error_set(err, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
    if (std::strcmp(what, "clicked") == 0) self->command(id);
    return sd_bus_reply_method_return(m, "");
  }

  static int eventGroup(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    std::vector<int32_t> bad;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      int32_t id = 0;
      const char* what = nullptr;
      if ((r = sd_bus_message_read(m, "is", &id, &what)) < 0) return r;
      if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      if (!known(id)) {
        bad.push_back(id);
      } else if (std::strcmp(what, "clicked") == 0) {
        self->command(id);
      }
    }
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', bad.data(), bad.size() * sizeof(int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // The menu is about to open: the language is asked again, and a change
  // tells the panel to fetch the layout anew.
  bool refresh(sd_bus* b) {
    bool changed;
    langNow(&changed);
    if (changed) sd_bus_emit_signal(b, kMenuPath, kMenuIface, "LayoutUpdated", "ui", revision, 0);
    return changed;
  }

  static int aboutToShow(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    return sd_bus_reply_method_return(m, "b", int(self->refresh(sd_bus_message_get_bus(m))));
  }

  static int aboutToShowGroup(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    std::vector<int32_t> update;
    if (self->refresh(sd_bus_message_get_bus(m))) update.push_back(0);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', update.data(), update.size() * sizeof(int32_t));
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', nullptr, 0);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int getProperty(sd_bus_message* m, void* ud, sd_bus_error* err) {
    auto* self = static_cast<Impl*>(ud);
    int32_t id = 0;
    const char* prop = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &prop);
    if (r < 0) return r;
    bool changed;
    for (auto& it : self->items(self->langNow(&changed))) {
      if (it.id != id) continue;
      if (std::strcmp(prop, "label") == 0 && !it.separator) return sd_bus_reply_method_return(m, "v", "s", it.label.c_str());
      if (std::strcmp(prop, "type") == 0 && it.separator) return sd_bus_reply_method_return(m, "v", "s", "separator");
      if (std::strcmp(prop, "visible") == 0) return sd_bus_reply_method_return(m, "v", "b", 1);
    }
    return sd_bus_error_set(err, SD_BUS_ERROR_INVALID_ARGS, "no such property");
  }

  static int menuProperty(sd_bus*, const char*, const char*, const char* p, sd_bus_message* reply, void*,
                          sd_bus_error*) {
    if (std::strcmp(p, "Version") == 0) return sd_bus_message_append(reply, "u", 3);
    if (std::strcmp(p, "TextDirection") == 0) return sd_bus_message_append(reply, "s", "ltr");
    if (std::strcmp(p, "Status") == 0) return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
  }

  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];
};

const sd_bus_vtable DbusTray::Impl::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", itemProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    // The menu is reached over dbusmenu; a panel without it gets nothing here.
    SD_BUS_METHOD("ContextMenu", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable DbusTray::Impl::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

void DbusTray::Impl::offerL(sd_bus* b) {
  sd_bus_add_object_vtable(b, &itemSlot, kItemPath, kItemIface, kItemVtable, this);
  sd_bus_add_object_vtable(b, &menuSlot, kMenuPath, kMenuIface, kMenuVtable, this);
  sd_bus_request_name(b, name.c_str(), 0);
  std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                 "member='NameOwnerChanged',arg0='") + kWatcher + "'";
  sd_bus_add_match(b, &ownerSlot, rule.c_str(), onOwnerChanged, this);
  registerL(b);
}

DbusTray::DbusTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DbusTray::~DbusTray() { stop(); }

Result<std::shared_ptr<DbusTray>> DbusTray::open() {
  auto bus = BusThread::open(BusKind::Session);
  if (!bus) return bus.error();
  auto impl = std::make_unique<Impl>();
  impl->bus = std::move(*bus);
  impl->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++itemSerial);
  return std::shared_ptr<DbusTray>(new DbusTray(std::move(impl)));
}

bool DbusTray::start(TrayHooks hooks, const std::string& tooltip) {
  Impl& im = *impl_;
  {
    std::lock_guard lk(im.mu);
    if (im.started || im.removed) return false;
    im.started = true;
    im.hooks = std::move(hooks);
    // A status given before the start is the newer word.
    if (im.status.empty()) im.tooltip = tooltip;
  }
  im.bus->post([&im](sd_bus* b) { im.offerL(b); });
  std::unique_lock lk(im.mu);
  im.cv.wait_for(lk, kStartWait, [&] { return im.registered.has_value(); });
  return im.registered.value_or(false);
}

void DbusTray::stop() {
  Impl& im = *impl_;
  {
    std::lock_guard lk(im.mu);
    if (!im.started || im.removed) return;
    im.removed = true;
  }
  im.bus->call([&im](sd_bus* b) { im.withdrawL(b); });
}

void DbusTray::setStatus(const std::string& status) {
  Impl& im = *impl_;
  {
    std::lock_guard lk(im.mu);
    if (im.removed || (im.status == status && im.tooltip == status)) return;
    im.status = im.tooltip = status;
  }
  im.bus->post([&im](sd_bus* b) {
    im.revision++;
    sd_bus_emit_signal(b, kItemPath, kItemIface, "NewToolTip", "");
    sd_bus_emit_signal(b, kMenuPath, kMenuIface, "LayoutUpdated", "ui", im.revision, 0);
  });
}

std::string DbusTray::busName() const { return impl_->name; }

}  // namespace talmora::platform
