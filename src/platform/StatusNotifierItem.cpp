/*
 * Shows a status notifier item with its menu on the session bus and keeps it registered with the
 * desktop's watcher. Start creates one Item and a thread that owns its bus connection and event
 * loop; bus calls, signals and timers are handled there. The controlling thread leaves menu texts
 * and the stop request in the Item under its mutex, then wakes the loop through an eventfd.
 * Questions about a menu that is about to open stay pending until fresh texts arrive, the wait
 * ends or the item stops. Availability travels back through an atomic and a callback, and Stop
 * joins the thread before the Item is freed.
 */
#include "platform/StatusNotifierItem.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "app/Platform.h"

namespace Tavrin::Platform::StatusNotifier {

namespace {

// SetUp spells this name out once more inside its match rule, so the two must change together.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kUnknownIdError = "com.canonical.dbusmenu.Error.UnknownId";

// A bus that does not answer must not hold the item's thread for long.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

using MessagePtr = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

// Takes over the one reference a freshly made message comes with, so that an early return or an
// exception releases it. A null message is fine, since unique_ptr skips its deleter then; callers
// rely on this by wrapping the reply before they look at r.
MessagePtr Own(sd_bus_message* message)
{
    return MessagePtr(message, &sd_bus_message_unref);
}

// A question of the desktop waiting for the program's fresh menu texts.
struct PendingAboutToShow {
    sd_bus_message* call = nullptr; // referenced
    // Selects the shape of the answer: one boolean for AboutToShow, two id arrays for
    // AboutToShowGroup.
    bool group = false;
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> unknownIds;
    // The menu revision when the question came in. AnswerPending compares it with the current one
    // to tell whether the panel's copy of the menu is out of date.
    std::uint32_t revision = 0;
};

// The state of one published item. It must stay at the same address while the thread runs, because
// the thread, the vtables and the pending bus callbacks hold plain pointers to it. The config and
// service name are filled in before the thread starts and stay unchanged afterwards, so both
// threads read them without the mutex.
struct Item {
    Config config;
    std::string serviceName;
    // An eventfd the loop watches. It is created before the thread and closed after the join, so
    // it is valid for as long as the loop can use it.
    int wakeFd = -1;
    std::thread thread;

    // Shared between the caller's thread and the item's thread.
    std::mutex mutex;
    // A mailbox with room for one set of texts: publishing again before the thread has looked
    // replaces the older texts. Empty means that nothing new was published.
    std::optional<MenuTexts> publishedMenu;
    bool stopRequested = false;

    // The item's thread only.
    sd_bus* bus = nullptr;
    sd_event* event = nullptr;
    // Limits how long pending questions wait. Null until SetUp has created it, hence the null
    // checks where it is used.
    sd_event_source* answerTimer = nullptr;
    MenuTexts menu;
    // Goes up by one with each real change of the texts. It is sent with every layout and in
    // LayoutUpdated, which lets a panel match the two.
    std::uint32_t revision = 1;
    std::vector<PendingAboutToShow> pending;
    // The watcher's unique name while one is on the bus.
    std::string watcherOwner;
    // True only after the present watcher has accepted the item. While it is false, news about
    // panels is stored or ignored but not reported.
    bool registered = false;
    // Whether a panel is there to display items, as far as is known. It starts as true and is
    // corrected by the watcher's answer or its signals.
    bool hostRegistered = true;
    Availability reported = Availability::Unknown;
};

// Start, PublishMenu and Stop come from one thread; the item's thread only
// sees its own Item.
std::unique_ptr<Item> g_item;
// Written by the item's thread through Report and by Start and Stop around that thread's life;
// being atomic, it can be read without the mutex.
std::atomic<Availability> g_availability{Availability::Unknown};
// Never reset, so an item started after a Stop gets another bus name than the one before it in the
// same process.
std::atomic<unsigned> g_itemCount{0};

// Calls a callback if one is set and swallows whatever it throws. Callbacks run on the item's
// thread inside a bus or loop handler, so while one is busy no other call is answered.
template <typename F, typename... Args>
void Notify(const F& callback, Args&&... args)
{
    if (!callback)
        return;
    // Nothing may unwind through the bus library's C frames.
    try {
        callback(std::forward<Args>(args)...);
    } catch (...) {
    }
}

// Passes on changes only: a repeat of the last reported state is dropped together with its detail
// text. The atomic is set before the callback runs, so a callback that asks GetAvailability sees
// the new state.
void Report(Item& item, Availability availability, const std::string& detail = {})
{
    if (availability == item.reported)
        return;
    item.reported = availability;
    g_availability = availability;
    Notify(item.config.callbacks.availabilityChanged, availability, detail);
}

// Adds one to the eventfd's counter, which makes it readable. Several wakes before the loop gets
// to run merge into one, which is enough because OnWake looks at all the shared state. The result
// can be ignored: the non-blocking write is turned away only when the counter is full, and then
// the descriptor is readable already.
void Wake(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// ---- Menu ---------------------------------------------------------------------

bool IsMenuId(std::int32_t id)
{
    // Tests a range, so the ids from the root to the quit item must follow each other without a
    // gap. AppendLayout's loop over the children relies on the same order.
    return id >= kMenuRootId && id <= kQuitItemId;
}

// DBusMenu labels take '_' as the mnemonic mark; a plain underscore is
// doubled.
std::string MenuLabel(std::string_view text)
{
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        // For example, "Open_File" becomes "Open__File", which a panel shows with a single
        // underscore and no mnemonic.
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}

// One entry of an item's property dictionary. The variant holds the two D-Bus types the menu uses,
// and AppendVariant picks the signature from whichever is set.
struct MenuProperty {
    const char* key;
    std::variant<std::string, bool> value;
};

// Builds the full property list of one menu item from the current texts. GetLayout,
// GetGroupProperties and GetProperty all draw on it, so the three cannot disagree. An unknown id
// gives an empty list; the handlers filter such ids out beforehand.
std::vector<MenuProperty> PropertiesOf(const MenuTexts& menu, std::int32_t id)
{
    switch (id) {
    case kMenuRootId:
        return {{"children-display", std::string("submenu")}};
    case kWindowItemId:
        return {{"label", MenuLabel(menu.windowItem)}, {"enabled", true}, {"visible", true}};
    case kSeparatorId:
        return {{"type", std::string("separator")}, {"visible", true}};
    case kQuitItemId:
        return {{"label", MenuLabel(menu.quitItem)}, {"enabled", true}, {"visible", true}};
    default:
        return {};
    }
}

// An empty list of names is a request for every property, as DBusMenu defines it.
bool Wanted(const std::vector<std::string>& names, std::string_view key)
{
    return names.empty() || std::find(names.begin(), names.end(), key) != names.end();
}

int AppendVariant(sd_bus_message* message, const std::variant<std::string, bool>& value)
{
    if (const std::string* text = std::get_if<std::string>(&value))
        return sd_bus_message_append(message, "v", "s", text->c_str());
    // The bus library passes a D-Bus boolean as an int through its variable arguments, hence the
    // cast.
    return sd_bus_message_append(message, "v", "b", static_cast<int>(std::get<bool>(value)));
}

// a{sv}
int AppendProperties(sd_bus_message* message, const MenuTexts& menu, std::int32_t id,
                     const std::vector<std::string>& names)
{
    int r = sd_bus_message_open_container(message, 'a', "{sv}");
    // Failure is carried in r: the check at the top of the loop ends it after a failed step, and
    // the final return passes the error on. A half-written message is not repaired; the caller
    // drops it. With names holding only "label", the separator yields an empty dictionary, which
    // is still a valid one.
    for (const MenuProperty& property : PropertiesOf(menu, id)) {
        if (r < 0)
            return r;
        if (!Wanted(names, property.key))
            continue;
        r = sd_bus_message_open_container(message, 'e', "sv");
        if (r >= 0)
            r = sd_bus_message_append(message, "s", property.key);
        if (r >= 0)
            r = AppendVariant(message, property.value);
        if (r >= 0)
            r = sd_bus_message_close_container(message);
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

// (ia{sv}av): the item and, from the root and while depth allows, its
// children.
int AppendLayout(sd_bus_message* message, const MenuTexts& menu, std::int32_t id, std::int32_t depth,
                 const std::vector<std::string>& names)
{
    // Containers must be closed in the reverse order of opening: the child array first, then the
    // struct. Items without children still write an empty array, because the signature demands
    // one.
    int r = sd_bus_message_open_container(message, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(message, "i", id);
    if (r >= 0)
        r = AppendProperties(message, menu, id, names);
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'a', "v");
    // Depth 0 means the item alone and a negative depth means no limit. A depth of 1 on the root
    // writes the children with depth 0, and -1 is handed down as it is. Only the root has
    // children, so the recursion goes one level deep at most.
    if (id == kMenuRootId && depth != 0) {
        for (std::int32_t child = kWindowItemId; child <= kQuitItemId && r >= 0; ++child) {
            r = sd_bus_message_open_container(message, 'v', "(ia{sv}av)");
            if (r >= 0)
                r = AppendLayout(message, menu, child, depth < 0 ? depth : depth - 1, names);
            if (r >= 0)
                r = sd_bus_message_close_container(message);
        }
    }
    if (r >= 0)
        r = sd_bus_message_close_container(message);
    return r < 0 ? r : sd_bus_message_close_container(message);
}

// Reads a string array at the message's current position and leaves the result code in r, which
// callers must check before using the list. The library allocates both the array and each string
// for the caller, so every entry is freed once copied, and then the array itself.
std::vector<std::string> ReadStrings(sd_bus_message* message, int& r)
{
    std::vector<std::string> strings;
    char** list = nullptr;
    r = sd_bus_message_read_strv(message, &list);
    if (r < 0 || list == nullptr)
        return strings;
    for (char** entry = list; *entry != nullptr; ++entry) {
        strings.emplace_back(*entry);
        std::free(*entry);
    }
    std::free(list);
    return strings;
}

std::vector<std::int32_t> ReadInt32Array(sd_bus_message* message, int& r)
{
    const void* data = nullptr;
    std::size_t size = 0;
    // The library gives a pointer into the message itself and a size in bytes, not elements: 12
    // bytes are 3 ids. The values are copied out so that they do not depend on the message's
    // lifetime.
    r = sd_bus_message_read_array(message, 'i', &data, &size);
    std::vector<std::int32_t> values;
    if (r >= 0 && data != nullptr) {
        values.resize(size / sizeof(std::int32_t));
        std::memcpy(values.data(), data, values.size() * sizeof(std::int32_t));
    }
    return values;
}

int AppendInt32Array(sd_bus_message* message, const std::vector<std::int32_t>& values)
{
    return sd_bus_message_append_array(message, 'i', values.data(), values.size() * sizeof(std::int32_t));
}

// Forwards a click on one of the two items that do something. Other events, such as hovering or
// opening, and clicks on the root or the separator are dropped without an error.
void ClickItem(Item& item, std::int32_t id, std::string_view eventId)
{
    if (eventId == "clicked" && (id == kWindowItemId || id == kQuitItemId))
        Notify(item.config.callbacks.menuItemClicked, static_cast<int>(id));
}

// Answers every waiting question at once and drops the references to their calls. It runs when new
// texts were applied, when the wait is over and when the item stops; with nothing pending it only
// switches the timer off.
void AnswerPending(Item& item)
{
    if (item.answerTimer != nullptr)
        sd_event_source_set_enabled(item.answerTimer, SD_EVENT_OFF);
    // The list is moved out first, so the item has no pending questions left while the replies go
    // out, and the next question counts as the first one again and arms the timer.
    std::vector<PendingAboutToShow> pending;
    pending.swap(item.pending);
    for (PendingAboutToShow& question : pending) {
        // A question asked at revision 4 is answered "changed" if new texts have raised the
        // revision to 5. If the program published the same texts, or the timer ran out first, both
        // are still 4 and the panel keeps the menu it has.
        const bool changed = question.revision != item.revision;
        if (question.group) {
            sd_bus_message* reply = nullptr;
            int r = sd_bus_message_new_method_return(question.call, &reply);
            MessagePtr owned = Own(reply);
            // The first array lists the ids whose menu needs fetching again. A change is not
            // tracked per item, so it is either all the known ids asked about or none.
            if (r >= 0)
                r = AppendInt32Array(reply, changed ? question.ids : std::vector<std::int32_t>{});
            if (r >= 0)
                r = AppendInt32Array(reply, question.unknownIds);
            if (r >= 0)
                sd_bus_send(nullptr, reply, nullptr);
        } else {
            sd_bus_reply_method_return(question.call, "b", static_cast<int>(changed));
        }
        sd_bus_message_unref(question.call);
    }
}

// Takes over published texts. Equal texts leave the revision alone and send no signal, but pending
// questions are answered all the same, since the program has now said what the menu looks like.
// The revision has to rise before AnswerPending runs, because the answers are worked out from it.
void ApplyMenu(Item& item, const MenuTexts& texts)
{
    if (texts != item.menu) {
        item.menu = texts;
        ++item.revision;
        sd_bus_emit_signal(item.bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", item.revision,
                           static_cast<std::int32_t>(kMenuRootId));
    }
    AnswerPending(item);
}

std::uint64_t AboutToShowWaitUs(const Item& item)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(item.config.aboutToShowWait).count());
}

// Queues a question and asks the program for fresh texts. The answer comes later, from
// AnswerPending, once PublishMenu has woken the loop or the timer has fired.
void AwaitFreshMenu(Item& item, PendingAboutToShow question)
{
    // The library lets go of the call when the handler returns, so a reference of our own keeps it
    // alive for the late reply. AnswerPending gives it back.
    question.call = sd_bus_message_ref(question.call);
    question.revision = item.revision;
    const bool first = item.pending.empty();
    item.pending.push_back(std::move(question));
    // Only the first waiting question arms the timer. Later ones share its deadline, so they may
    // wait for less than the configured time but not for longer, and a steady stream of questions
    // cannot keep pushing the answer back.
    if (first && item.answerTimer != nullptr) {
        sd_event_source_set_time_relative(item.answerTimer, AboutToShowWaitUs(item));
        sd_event_source_set_enabled(item.answerTimer, SD_EVENT_ONESHOT);
    }
    Notify(item.config.callbacks.menuAboutToShow);
}

// ---- Method handlers (the item's thread) ------------------------------------------

template <typename Body>
int Guarded(Body body)
{
    // Keeps exceptions, such as a failed allocation, out of the library's C frames. The negative
    // result makes the library send an error reply when a method handler returns it.
    try {
        return body();
    } catch (...) {
        return -ENOMEM;
    }
}

// Sends the menu tree below one item together with the revision it belongs to. The arguments have
// to be read in the order of the signature: parent, depth, then the property names. The texts need
// no lock, because item.menu is touched by this thread alone once it runs.
int OnGetLayout(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    return Guarded([&] {
        Item& item = *static_cast<Item*>(userdata);
        std::int32_t parent = 0, depth = 0;
        int r = sd_bus_message_read(call, "ii", &parent, &depth);
        if (r < 0)
            return r;
        const std::vector<std::string> names = ReadStrings(call, r);
        if (r < 0)
            return r;
        if (!IsMenuId(parent))
            return sd_bus_error_setf(error, kUnknownIdError, "No menu item %d", parent);
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(call, &reply);
        MessagePtr owned = Own(reply);
        if (r >= 0)
            r = sd_bus_message_append(reply, "u", item.revision);
        if (r >= 0)
            r = AppendLayout(reply, item.menu, parent, depth, names);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        return r;
    });
}

int OnGetGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    return Guarded([&] {
        Item& item = *static_cast<Item*>(userdata);
        int r = 0;
        std::vector<std::int32_t> ids = ReadInt32Array(call, r);
        if (r < 0)
            return r;
        const std::vector<std::string> names = ReadStrings(call, r);
        if (r < 0)
            return r;
        // No ids asks for every item.
        if (ids.empty())
            ids = {kMenuRootId, kWindowItemId, kSeparatorId, kQuitItemId};
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(call, &reply);
        MessagePtr owned = Own(reply);
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (std::int32_t id : ids) {
            if (r < 0)
                break;
            // Unknown ids are left out of the answer rather than failing the whole call, so a
            // request with only unknown ids gets an empty array.
            if (!IsMenuId(id))
                continue;
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
            if (r >= 0)
                r = sd_bus_message_append(reply, "i", id);
            if (r >= 0)
                r = AppendProperties(reply, item.menu, id, names);
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        }
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        return r;
    });
}

int OnGetProperty(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    return Guarded([&] {
        Item& item = *static_cast<Item*>(userdata);
        std::int32_t id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(call, "is", &id, &name);
        if (r < 0)
            return r;
        if (!IsMenuId(id))
            return sd_bus_error_setf(error, kUnknownIdError, "No menu item %d", id);
        for (const MenuProperty& property : PropertiesOf(item.menu, id)) {
            if (std::string_view(property.key) != name)
                continue;
            sd_bus_message* reply = nullptr;
            r = sd_bus_message_new_method_return(call, &reply);
            MessagePtr owned = Own(reply);
            if (r >= 0)
                r = AppendVariant(reply, property.value);
            if (r >= 0)
                r = sd_bus_send(nullptr, reply, nullptr);
            return r;
        }
        // Reached when no entry matched, for instance when "label" is asked of the separator.
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Menu item %d has no property %s", id, name);
    });
}

// Handles a single menu event. The event's data and timestamp are left unread, since neither is
// needed. The click callback runs before the reply is sent, so the panel waits for as long as the
// callback takes.
int OnEvent(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    return Guarded([&] {
        Item& item = *static_cast<Item*>(userdata);
        std::int32_t id = 0;
        const char* eventId = nullptr;
        int r = sd_bus_message_read(call, "is", &id, &eventId);
        if (r < 0)
            return r;
        if (!IsMenuId(id))
            return sd_bus_error_setf(error, kUnknownIdError, "No menu item %d", id);
        ClickItem(item, id, eventId);
        return sd_bus_reply_method_return(call, "");
    });
}

int OnEventGroup(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    return Guarded([&] {
        Item& item = *static_cast<Item*>(userdata);
        std::vector<std::int32_t> unknownIds;
        std::size_t events = 0;
        int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
        // Entering a struct gives a positive result while there are events left and 0 at the end
        // of the array, which ends the loop with r at 0; a negative r is a failure.
        while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
            std::int32_t id = 0;
            const char* eventId = nullptr;
            r = sd_bus_message_read(call, "is", &id, &eventId);
            // The data and timestamp must be skipped, because a container can only be left once
            // all of it has been read.
            if (r >= 0)
                r = sd_bus_message_skip(call, "vu");
            if (r >= 0)
                r = sd_bus_message_exit_container(call);
            if (r < 0)
                break;
            ++events;
            if (IsMenuId(id))
                ClickItem(item, id, eventId);
            else
                unknownIds.push_back(id);
        }
        if (r < 0)
            return r;
        // An error is returned only if no event at all could be matched. Of three events with one
        // unknown id, the two others take effect and the reply lists the unknown one; an empty
        // group gets an empty list.
        if (events > 0 && unknownIds.size() == events)
            return sd_bus_error_setf(error, kUnknownIdError, "No such menu items");
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(call, &reply);
        MessagePtr owned = Own(reply);
        if (r >= 0)
            r = AppendInt32Array(reply, unknownIds);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        return r;
    });
}

int OnAboutToShow(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    return Guarded([&] {
        Item& item = *static_cast<Item*>(userdata);
        std::int32_t id = 0;
        int r = sd_bus_message_read(call, "i", &id);
        if (r < 0)
            return r;
        if (!IsMenuId(id))
            return sd_bus_error_setf(error, kUnknownIdError, "No menu item %d", id);
        // Answered once the program has published its texts.
        PendingAboutToShow question;
        question.call = call;
        question.ids = {id};
        AwaitFreshMenu(item, std::move(question));
        // A positive result tells the library that the call has been taken care of, so it sends no
        // reply of its own.
        return 1;
    });
}

int OnAboutToShowGroup(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    return Guarded([&] {
        Item& item = *static_cast<Item*>(userdata);
        int r = 0;
        const std::vector<std::int32_t> ids = ReadInt32Array(call, r);
        if (r < 0)
            return r;
        PendingAboutToShow question;
        question.call = call;
        question.group = true;
        // Unknown ids do not fail the call; they wait with the question and come back in the
        // second array of the reply.
        for (std::int32_t id : ids)
            (IsMenuId(id) ? question.ids : question.unknownIds).push_back(id);
        AwaitFreshMenu(item, std::move(question));
        return 1;
    });
}

// Runs the program's activate callback for a click on the icon. The click position that comes with
// the call is not used.
int OnActivate(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return Guarded([&] {
        Notify(static_cast<Item*>(userdata)->config.callbacks.activate);
        return sd_bus_reply_method_return(call, "");
    });
}

// The context menu is shown by the panel from the Menu property; middle
// clicks and scrolling do nothing.
int OnIgnoredInput(sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(call, "");
}

int AppendPixmaps(sd_bus_message* reply, const std::vector<IconPixmap>& icons)
{
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const IconPixmap& icon : icons) {
        if (r < 0)
            return r;
        // A picture whose byte count does not fit its size is left out, so panels get only
        // consistent ones: 16 by 16 pixels need exactly 1024 bytes. The cast comes first so that
        // the product is worked out in std::size_t.
        if (icon.width <= 0 || icon.height <= 0
            || icon.argb.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
            continue;
        r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", icon.width, icon.height);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', icon.argb.data(), icon.argb.size());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// Serves every property of the item from one function, choosing by name. The value appended must
// have the type that kItemTable declares for that name. Whatever is not named here falls through
// to an empty string, so a new property of another type needs a branch of its own.
int GetItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                    void* userdata, sd_bus_error*)
{
    return Guarded([&] {
        const Item& item = *static_cast<Item*>(userdata);
        const std::string_view name = property;
        if (name == "Category")
            return sd_bus_message_append(reply, "s", "ApplicationStatus");
        if (name == "Id")
            return sd_bus_message_append(reply, "s", item.config.id.c_str());
        if (name == "Title")
            return sd_bus_message_append(reply, "s", item.config.title.c_str());
        if (name == "Status")
            return sd_bus_message_append(reply, "s", "Active");
        if (name == "WindowId")
            return sd_bus_message_append(reply, "i", 0);
        if (name == "ItemIsMenu")
            return sd_bus_message_append(reply, "b", 0);
        if (name == "Menu")
            return sd_bus_message_append(reply, "o", kMenuPath);
        if (name == "IconPixmap")
            return AppendPixmaps(reply, item.config.icon);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return AppendPixmaps(reply, {});
        if (name == "ToolTip") {
            // The fields are an icon name, pictures, a title and a longer text. Only the title is
            // filled, with the configured tool tip.
            int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
            if (r >= 0)
                r = sd_bus_message_append(reply, "s", "");
            if (r >= 0)
                r = AppendPixmaps(reply, {});
            if (r >= 0)
                r = sd_bus_message_append(reply, "ss", item.config.toolTip.c_str(), "");
            return r < 0 ? r : sd_bus_message_close_container(reply);
        }
        // IconName, IconThemePath, OverlayIconName, AttentionIconName,
        // AttentionMovieName: the picture comes as pixels only.
        return sd_bus_message_append(reply, "s", "");
    });
}

int GetMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                    sd_bus_error*)
{
    const std::string_view name = property;
    if (name == "Version")
        return sd_bus_message_append(reply, "u", 3u);
    if (name == "TextDirection")
        return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status")
        return sd_bus_message_append(reply, "s", "normal");
    // For an array, the argument after the signature is the element count, so 0 writes an empty
    // list of strings.
    return sd_bus_message_append(reply, "as", 0); // IconThemePath
}

// Tells the library that these values stay the same for as long as the object exists, so no change
// signals are expected. That holds because the config is not altered after Start.
constexpr std::uint64_t kConst = SD_BUS_VTABLE_PROPERTY_CONST;
// Lets every caller on the bus use the methods, without the library's own check of the caller's
// privileges.
constexpr std::uint64_t kOpen = SD_BUS_VTABLE_UNPRIVILEGED;

// The item's D-Bus interface. The library compares a call's signature with the one given here
// before it runs the handler, so the signatures must match what the handlers read and append. The
// table has to outlive the connection, since the library keeps referring to it.
const sd_bus_vtable kItemTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Id", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Title", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("WindowId", "i", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("IconName", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconName", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconName", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("AttentionMovieName", "s", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemProperty, 0, kConst),
    SD_BUS_PROPERTY("Menu", "o", GetItemProperty, 0, kConst),
    SD_BUS_METHOD("ContextMenu", "ii", "", OnIgnoredInput, kOpen),
    SD_BUS_METHOD("Activate", "ii", "", OnActivate, kOpen),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", OnIgnoredInput, kOpen),
    SD_BUS_METHOD("Scroll", "is", "", OnIgnoredInput, kOpen),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The menu's interface, offered at its own object path; the item's Menu property leads panels to
// it. Both AboutToShow methods reply late, the others from within their handlers.
const sd_bus_vtable kMenuTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", GetMenuProperty, 0, kConst),
    SD_BUS_PROPERTY("TextDirection", "s", GetMenuProperty, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", GetMenuProperty, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "as", GetMenuProperty, 0, kConst),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", OnGetLayout, kOpen),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", OnGetGroupProperties, kOpen),
    SD_BUS_METHOD("GetProperty", "is", "v", OnGetProperty, kOpen),
    SD_BUS_METHOD("Event", "isvu", "", OnEvent, kOpen),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", OnEventGroup, kOpen),
    SD_BUS_METHOD("AboutToShow", "i", "b", OnAboutToShow, kOpen),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", OnAboutToShowGroup, kOpen),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// ---- Registration with the watcher ------------------------------------------------

int OnHostProperty(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    Item& item = *static_cast<Item*>(userdata);
    // A watcher without the property is taken to have a panel.
    int hostRegistered = 1;
    if (!sd_bus_message_is_method_error(reply, nullptr)
        && sd_bus_message_read(reply, "v", "b", &hostRegistered) < 0)
        hostRegistered = 1;
    item.hostRegistered = hostRegistered != 0;
    // Without a registration the item counts as NoWatcher, and whether a panel exists makes no
    // difference, so the answer is only remembered.
    if (item.registered)
        Report(item, item.hostRegistered ? Availability::Registered : Availability::NoHost);
    return 0;
}

// Asks the watcher whether a panel is displaying items. The answer arrives in OnHostProperty,
// which turns it into Registered or NoHost.
void AskForHost(Item& item)
{
    sd_bus_call_method_async(item.bus, nullptr, kWatcherName, kWatcherPath, kPropertiesInterface, "Get",
                             OnHostProperty, &item, "ss", kWatcherInterface, "IsStatusNotifierHostRegistered");
}

int OnRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    Item& item = *static_cast<Item*>(userdata);
    // A late answer of a watcher that has since been replaced says nothing.
    const char* sender = sd_bus_message_get_sender(reply);
    if (sender != nullptr && item.watcherOwner != sender)
        return 0;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        item.registered = false;
        Report(item, Availability::NoWatcher,
               std::string("the watcher refused the item: ")
                   + (error != nullptr && error->message != nullptr ? error->message : "no reason given"));
        return 0;
    }
    item.registered = true;
    // Acceptance alone is not reported yet: a watcher can run without a panel, and then nobody
    // would see the icon. OnHostProperty reports the outcome.
    AskForHost(item);
    return 0;
}

// Gives the watcher the item's bus name. The outcome normally arrives in OnRegistered; if the call
// cannot even be queued no answer will follow, so that failure is reported here.
void RegisterWithWatcher(Item& item)
{
    item.registered = false;
    const int r = sd_bus_call_method_async(item.bus, nullptr, kWatcherName, kWatcherPath, kWatcherInterface,
                                           "RegisterStatusNotifierItem", OnRegistered, &item, "s",
                                           item.serviceName.c_str());
    if (r < 0)
        Report(item, Availability::NoWatcher, std::string("the item could not be registered: ") + std::strerror(-r));
}

// Follows the watcher as it comes, goes or is replaced; an empty owner means that there is none.
// Both the first lookup and the owner signal lead here, and the comparison keeps the item from
// registering twice when both name the same owner, say ":1.20". A new owner knows nothing of the
// item, so it has to be registered again.
void WatcherChanged(Item& item, const std::string& owner)
{
    if (owner == item.watcherOwner)
        return;
    item.watcherOwner = owner;
    item.registered = false;
    if (owner.empty())
        Report(item, Availability::NoWatcher);
    else
        RegisterWithWatcher(item);
}

int OnWatcherOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr
        || std::string_view(name) != kWatcherName)
        return 0;
    // The guard is there for exceptions only. Its result is dropped, because a signal has no
    // caller to send an error to.
    Guarded([&] {
        WatcherChanged(*static_cast<Item*>(userdata), newOwner != nullptr ? newOwner : "");
        return 0;
    });
    return 0;
}

int OnHostRegistered(sd_bus_message*, void* userdata, sd_bus_error*)
{
    Item& item = *static_cast<Item*>(userdata);
    item.hostRegistered = true;
    if (item.registered)
        Report(item, Availability::Registered);
    return 0;
}

int OnHostUnregistered(sd_bus_message*, void* userdata, sd_bus_error*)
{
    // Other panels may remain: ask.
    Item& item = *static_cast<Item*>(userdata);
    // The answer decides between Registered and NoHost; until it comes, the last reported state
    // stands.
    if (item.registered)
        AskForHost(item);
    return 0;
}

// ---- The item's thread -----------------------------------------------------------

int OnWake(sd_event_source*, int fd, std::uint32_t, void* userdata)
{
    Item& item = *static_cast<Item*>(userdata);
    std::uint64_t count = 0;
    // Reading sets the counter back to 0. It must happen before the shared fields are looked at: a
    // publish that comes after the read wakes the loop once more, whereas one falling between a
    // look at the fields and a later read would go unnoticed.
    [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
    std::optional<MenuTexts> menu;
    bool stop = false;
    {
        std::lock_guard lock(item.mutex);
        // Swapping with an empty optional takes the texts and clears the mailbox in one step. The
        // lock ends before any bus work, so PublishMenu and Stop are not held up by it.
        menu.swap(item.publishedMenu);
        stop = item.stopRequested;
    }
    Guarded([&] {
        if (menu)
            ApplyMenu(item, *menu);
        return 0;
    });
    if (stop) {
        // Needed even after ApplyMenu has had its turn, because a stop without new texts would
        // leave the panel's questions open.
        AnswerPending(item);
        sd_event_exit(item.event, 0);
    }
    return 0;
}

int OnAnswerTimer(sd_event_source*, std::uint64_t, void* userdata)
{
    AnswerPending(*static_cast<Item*>(userdata));
    return 0;
}

// Opens the connection: the user's session bus by default, or the configured address if there is
// one. On failure item.bus may already be set; Run releases it either way.
int Connect(Item& item)
{
    if (item.config.busAddress.empty())
        return sd_bus_open_user_with_description(&item.bus, "tavrin-status-item");
    int r = sd_bus_new(&item.bus);
    if (r < 0)
        return r;
    r = sd_bus_set_address(item.bus, item.config.busAddress.c_str());
    // Makes the connection greet a message bus and obtain a unique name from it. It has to be set
    // before the connection is started.
    if (r >= 0)
        r = sd_bus_set_bus_client(item.bus, 1);
    if (r >= 0)
        r = sd_bus_start(item.bus);
    return r;
}

// Reports a name request that came back as an error. Success stays silent, because Registered
// depends on the watcher's answers.
int OnNameRequested(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    if (!sd_bus_message_is_method_error(reply, nullptr))
        return 0;
    Item& item = *static_cast<Item*>(userdata);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    Report(item, Availability::NoWatcher,
           std::string("the bus refused the item's name: ")
               + (error != nullptr && error->message != nullptr ? error->message : "no reason given"));
    return 0;
}

int OnWatcherLookedUp(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    Item& item = *static_cast<Item*>(userdata);
    const char* owner = nullptr;
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "s", &owner) >= 0
        && owner != nullptr) {
        // The signal may have brought the same owner already; WatcherChanged then does nothing.
        Guarded([&] {
            WatcherChanged(item, owner);
            return 0;
        });
        return 0;
    }
    // No watcher (unless one appeared in the meantime and was seen already).
    if (item.watcherOwner.empty())
        Report(item, Availability::NoWatcher);
    return 0;
}

// The connection's set-up; the first failure ends it. Nothing here waits
// for the bus: the calls go out in order and are answered in the loop, so a
// bus that does not answer never holds up Stop.
int SetUp(Item& item)
{
    int r = sd_event_new(&item.event);
    if (r >= 0)
        r = sd_bus_attach_event(item.bus, item.event, SD_EVENT_PRIORITY_NORMAL);
    // Ends the event loop when the bus goes away. Run relies on this to notice a lost connection.
    if (r >= 0)
        r = sd_bus_set_exit_on_disconnect(item.bus, 1);
    if (r >= 0)
        r = sd_bus_set_method_call_timeout(item.bus, kCallTimeoutUs);
    if (r >= 0)
        r = sd_event_add_io(item.event, nullptr, item.wakeFd, EPOLLIN, OnWake, &item);
    if (r >= 0)
        r = sd_event_add_time_relative(item.event, &item.answerTimer, CLOCK_MONOTONIC, AboutToShowWaitUs(item), 1000,
                                       OnAnswerTimer, &item);
    // A new timer source starts out armed. It is switched off until a question is waiting;
    // AwaitFreshMenu turns it on for one shot.
    if (r >= 0)
        r = sd_event_source_set_enabled(item.answerTimer, SD_EVENT_OFF);
    if (r >= 0)
        r = sd_bus_add_object_vtable(item.bus, nullptr, kItemPath, kItemInterface, kItemTable, &item);
    if (r >= 0)
        r = sd_bus_add_object_vtable(item.bus, nullptr, kMenuPath, kMenuInterface, kMenuTable, &item);
    // The watcher's name is watched before it is looked up (the bus handles
    // one connection's calls in order), so a watcher that appears in between
    // is not missed.
    if (r >= 0)
        r = sd_bus_add_match_async(item.bus, nullptr,
                                   "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                   "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                   "arg0='org.kde.StatusNotifierWatcher'",
                                   OnWatcherOwnerChanged, nullptr, &item);
    if (r >= 0)
        r = sd_bus_match_signal_async(item.bus, nullptr, nullptr, kWatcherPath, kWatcherInterface,
                                      "StatusNotifierHostRegistered", OnHostRegistered, nullptr, &item);
    if (r >= 0)
        r = sd_bus_match_signal_async(item.bus, nullptr, nullptr, kWatcherPath, kWatcherInterface,
                                      "StatusNotifierHostUnregistered", OnHostUnregistered, nullptr, &item);
    // This goes out before the watcher is looked up, and so before any registration: by the time
    // the watcher hears of the name, the bus has already handled the request for it.
    if (r >= 0)
        r = sd_bus_request_name_async(item.bus, nullptr, item.serviceName.c_str(), 0, OnNameRequested, &item);
    if (r >= 0)
        r = sd_bus_call_method_async(item.bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", OnWatcherLookedUp, &item, "s",
                                     kWatcherName);
    return r;
}

// The body of the item's thread, from connecting to clean-up. Each way out passes through the same
// release steps at the end, so they have to cope with a bus, timer or event that was never
// created.
void Run(Item* itemPointer)
{
    Item& item = *itemPointer;
    SetCurrentThreadName("TRN Status Item");
    int r = Connect(item);
    if (r < 0) {
        Report(item, Availability::NoSessionBus, std::strerror(-r));
    } else if ((r = SetUp(item)) < 0) {
        Report(item, Availability::NoWatcher, std::string("the item could not be published: ") + std::strerror(-r));
    } else {
        // Blocks until OnWake asks for the exit or the connection is lost.
        sd_event_loop(item.event);
        bool stopped = false;
        {
            std::lock_guard lock(item.mutex);
            stopped = item.stopRequested;
        }
        // The loop ends in both cases, and the stop flag tells them apart: an end that nobody
        // asked for is reported as the loss of the session bus.
        if (!stopped)
            Report(item, Availability::NoSessionBus, "the session bus closed the connection");
    }
    // The pending calls hold references to messages of this connection, so they are answered and
    // released before it is closed.
    AnswerPending(item);
    // Closing the connection takes the item's name off the bus, which tells
    // the watcher that the item is gone. No flush: a bus that stopped
    // reading must not hold up the program's shutdown.
    if (item.bus != nullptr) {
        // The bus has to leave the event loop before either of them is released. The unref
        // functions return null, which clears the fields as well.
        sd_bus_detach_event(item.bus);
        item.bus = sd_bus_close_unref(item.bus);
    }
    if (item.answerTimer != nullptr)
        item.answerTimer = sd_event_source_unref(item.answerTimer);
    if (item.event != nullptr)
        item.event = sd_event_unref(item.event);
}

} // namespace

// Starts the item and returns once its thread is running; whether the desktop takes it is reported
// later through the availability. Returns false if an item exists already or if the eventfd or the
// thread cannot be created. An item whose thread has ended by itself still counts as existing
// until Stop is called.
bool Start(Config config)
{
    if (g_item)
        return false;
    auto item = std::make_unique<Item>();
    item->config = std::move(config);
    item->menu = item->config.menu;
    // In process 4242 the first item is called "org.kde.StatusNotifierItem-4242-1" and the next
    // one ends in "-2".
    item->serviceName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-"
                        + std::to_string(++g_itemCount);
    item->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (item->wakeFd < 0)
        return false;
    // Must come before the thread exists, otherwise it could wipe out the thread's first report.
    g_availability = Availability::Unknown;
    try {
        item->thread = std::thread(Run, item.get());
    } catch (...) {
        ::close(item->wakeFd);
        return false;
    }
    // Moving the pointer leaves the Item where it is, so the address the thread received stays
    // good.
    g_item = std::move(item);
    return true;
}

// Hands new menu texts to the item's thread and returns without waiting for them to be applied. It
// is worth calling in reply to menuAboutToShow even if nothing changed, since that releases the
// waiting panel before the timer does. Without an item it does nothing.
void PublishMenu(const MenuTexts& texts)
{
    if (!g_item)
        return;
    {
        std::lock_guard lock(g_item->mutex);
        g_item->publishedMenu = texts;
    }
    Wake(g_item->wakeFd);
}

// Takes the item off the bus and waits for its thread to end. It must not be called from one of
// the callbacks, since they run on the very thread that is joined here. A stop requested before
// the loop has begun is not lost, because the eventfd stays readable until OnWake reads it.
void Stop()
{
    if (!g_item)
        return;
    {
        std::lock_guard lock(g_item->mutex);
        g_item->stopRequested = true;
    }
    Wake(g_item->wakeFd);
    // The descriptor and the Item may go only after the join, as the thread uses both to the end.
    if (g_item->thread.joinable())
        g_item->thread.join();
    ::close(g_item->wakeFd);
    g_item.reset();
    // Set after the join, so that a last report from the thread cannot overwrite it. The callback
    // is not told of this change.
    g_availability = Availability::Unknown;
}

// True from a successful Start until Stop, even if the connection failed and the thread has
// already ended; GetAvailability tells whether the icon can be seen. It reads g_item without a
// lock, so it belongs on the thread that calls Start and Stop.
bool IsRunning()
{
    return g_item != nullptr;
}

Availability GetAvailability()
{
    return g_availability;
}

// Returns the item's bus name, or an empty string without an item. The same thread rule applies as
// for IsRunning.
std::string GetServiceName()
{
    return g_item ? g_item->serviceName : std::string{};
}

} // namespace Tavrin::Platform::StatusNotifier
