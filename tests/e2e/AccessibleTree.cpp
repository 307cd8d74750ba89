/*
 * Wraps AT-SPI nodes in handles that each own one GObject reference, and searches the tree they
 * form. Getters ask the other program anew on each call, and a null handle answers with empty
 * values, so lookups can be chained without checks. AccessibleTree starts from the desktop, finds
 * an application and then its windows; popups come from a list that an event listener fills
 * whenever GLib's main context turns, even in the middle of a query.
 */
#include "AccessibleTree.h"

#include "support/Stutter.h"

#include <atspi/atspi.h>

namespace kestu::e2e {

namespace {

// Takes over a string allocated by AT-SPI: copies it, then frees it. Null gives a null QString,
// and g_free accepts null.
QString takeString(gchar* text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

bool hasState(AtspiAccessible* node, AtspiStateType state)
{
    if (!node)
        return false;
    // The state set comes with a reference of its own, which has to be given back after the test.
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool result = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return result;
}

} // namespace

Accessible::Accessible(AtspiAccessible* node)
    : m_node(node)
{
}

// Takes a further reference, because the destructor of each copy gives one back.
Accessible::Accessible(const Accessible& other)
    : m_node(other.m_node ? static_cast<AtspiAccessible*>(g_object_ref(other.m_node)) : nullptr)
{
}

Accessible& Accessible::operator=(const Accessible& other)
{
    // On self-assignment the unref could destroy the node before it is referenced again.
    if (this != &other) {
        if (m_node)
            g_object_unref(m_node);
        m_node = other.m_node ? static_cast<AtspiAccessible*>(g_object_ref(other.m_node)) : nullptr;
    }
    return *this;
}

Accessible::~Accessible()
{
    if (m_node)
        g_object_unref(m_node);
}

QString Accessible::name() const
{
    return m_node ? takeString(atspi_accessible_get_name(m_node, nullptr)) : QString();
}

QString Accessible::role() const
{
    return m_node ? takeString(atspi_accessible_get_role_name(m_node, nullptr)) : QString();
}

QString Accessible::text() const
{
    if (!m_node)
        return {};
    if (AtspiText* iface = atspi_accessible_get_text_iface(m_node)) {
        // An end offset of -1 means up to the end of the text.
        const QString content = takeString(atspi_text_get_text(iface, 0, -1, nullptr));
        g_object_unref(iface);
        return content;
    }
    return name();
}

bool Accessible::showing() const { return hasState(m_node, ATSPI_STATE_SHOWING); }
bool Accessible::enabled() const { return hasState(m_node, ATSPI_STATE_ENABLED); }
bool Accessible::checked() const { return hasState(m_node, ATSPI_STATE_CHECKED); }
bool Accessible::focused() const { return hasState(m_node, ATSPI_STATE_FOCUSED); }

QList<Accessible> Accessible::children() const
{
    QList<Accessible> result;
    if (!m_node)
        return result;
    const gint count = atspi_accessible_get_child_count(m_node, nullptr);
    for (gint i = 0; i < count; ++i) {
        // A child may vanish between the count and this query; null answers are left out, so the
        // list can be shorter than the count.
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(m_node, i, nullptr))
            result.append(Accessible(child));
    }
    return result;
}

int Accessible::childCount() const
{
    return m_node ? atspi_accessible_get_child_count(m_node, nullptr) : 0;
}

Accessible Accessible::child(int index) const
{
    return Accessible(m_node ? atspi_accessible_get_child_at_index(m_node, index, nullptr) : nullptr);
}

QRect Accessible::extents() const
{
    if (!m_node)
        return {};
    AtspiComponent* component = atspi_accessible_get_component_iface(m_node);
    if (!component)
        return {};
    QRect rect;
    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        rect = QRect(box->x, box->y, box->width, box->height);
        g_free(box);
    }
    g_object_unref(component);
    return rect;
}

qint64 Accessible::processId() const
{
    return m_node ? atspi_accessible_get_process_id(m_node, nullptr) : 0;
}

Accessible Accessible::parent() const
{
    return Accessible(m_node ? atspi_accessible_get_parent(m_node, nullptr) : nullptr);
}

bool Accessible::press() const
{
    if (!m_node)
        return false;
    AtspiAction* action = atspi_accessible_get_action_iface(m_node);
    if (!action)
        return false;
    bool done = false;
    test::stutterNow();
    const gint count = atspi_action_get_n_actions(action, nullptr);
    // Names are tried in order of preference, whatever order the node lists them in: with
    // "SetFocus" at 0 and "Press" at 1, action 1 runs. If an action reports failure the search
    // goes on, and "SetFocus" is the last resort.
    for (const char* wanted : {"Press", "press", "click", "Toggle", "SetFocus"}) {
        for (gint i = 0; i < count && !done; ++i) {
            if (takeString(atspi_action_get_action_name(action, i, nullptr)) == QLatin1String(wanted))
                done = atspi_action_do_action(action, i, nullptr);
        }
        if (done)
            break;
    }
    g_object_unref(action);
    return done;
}

bool Accessible::setText(const QString& text) const
{
    if (!m_node)
        return false;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(m_node);
    if (!editable)
        return false;
    // The temporary UTF-8 bytes live until the end of this statement, which covers the call.
    const bool done = atspi_editable_text_set_text_contents(editable, text.toUtf8().constData(), nullptr);
    g_object_unref(editable);
    return done;
}

QList<Accessible> Accessible::findAll(const std::function<bool(const Accessible&)>& match, bool includeHidden) const
{
    QList<Accessible> found;
    if (!m_node)
        return found;
    // Used as a stack, which avoids recursion. Children are prepended from last to first, so the
    // first comes out next: a root with children A and B, where A holds C, is visited as root, A,
    // C, B.
    QList<Accessible> pending {*this};
    while (!pending.isEmpty()) {
        const Accessible node = pending.takeFirst();
        if (match(node))
            found.append(node);
        QList<Accessible> kids = node.children();
        for (qsizetype i = kids.size() - 1; i >= 0; --i) {
            // List items are followed even when not showing, but their own children must pass this
            // test again. The node the search starts from is never tested for visibility.
            if (includeHidden || kids[i].showing() || kids[i].role() == QLatin1String("list item"))
                pending.prepend(kids[i]);
        }
    }
    return found;
}

Accessible Accessible::find(const std::function<bool(const Accessible&)>& match, bool includeHidden) const
{
    // Walks the whole subtree even if the first node matches, so `match` is called for every node
    // visited.
    const QList<Accessible> all = findAll(match, includeHidden);
    return all.isEmpty() ? Accessible() : all.first();
}

Accessible Accessible::findByName(const QString& role, const QString& name) const
{
    return find([&](const Accessible& node) { return node.role() == role && node.name() == name; });
}

Accessible Accessible::findByNameStart(const QString& role, const QString& prefix) const
{
    return find([&](const Accessible& node) { return node.role() == role && node.name().startsWith(prefix); });
}

struct AccessibleTree::Listener {
    AtspiEventListener* listener = nullptr;
    // The callback gets this list's address, so it must stay in place while the listener is
    // registered.
    QList<Accessible> popups;
};

namespace {

void onShowing(AtspiEvent* event, void* data)
{
    auto* self = static_cast<QList<Accessible>*>(data);
    // A non-zero detail1 means the state was switched on. The node belongs to the event, which is
    // freed below, so the handle needs a reference of its own.
    if (event->source && event->detail1 != 0) {
        Accessible source(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        const Accessible parent = source.parent();
        // Only direct children of an application are kept, which leaves out widgets inside windows
        // that also report showing.
        if (parent && parent.role() == QLatin1String("application"))
            self->append(source);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

} // namespace

AccessibleTree::AccessibleTree()
    : m_listener(new Listener)
{
    atspi_init();
    m_listener->listener = atspi_event_listener_new(onShowing, &m_listener->popups, nullptr);
    atspi_event_listener_register(m_listener->listener, "object:state-changed:showing", nullptr);
}

AccessibleTree::~AccessibleTree()
{
    // Deregistering comes first, as a later event would write to the deleted list.
    atspi_event_listener_deregister(m_listener->listener, "object:state-changed:showing", nullptr);
    g_object_unref(m_listener->listener);
    delete m_listener;
}

Accessible AccessibleTree::application(const QString& name, qint64 pid) const
{
    const Accessible desktop(atspi_get_desktop(0));
    for (const Accessible& app : desktop.children()) {
        // A pid of 0 accepts any process; the name is compared first, so the process is asked for
        // only when the name fits.
        if (app.name().compare(name, Qt::CaseInsensitive) == 0 && (pid == 0 || app.processId() == pid))
            return app;
    }
    return {};
}

Accessible AccessibleTree::window(const QString& appName, const QString& windowName, qint64 pid) const
{
    const Accessible app = application(appName, pid);
    // Without an application this handle is null and has no children, so the search goes straight
    // on to the popups.
    for (const Accessible& window : app.children()) {
        if (window.name() == windowName && window.showing())
            return window;
    }
    for (const Accessible& popup : popups()) {
        if (popup.name() == windowName)
            return popup;
    }
    return {};
}

QList<Accessible> AccessibleTree::popups() const
{
    // A copy: each query below waits for its reply in a nested main loop, where the listener may
    // append to the list.
    const QList<Accessible> seen = m_listener->popups;
    QList<Accessible> showing;
    for (const Accessible& popup : seen) {
        if (popup.showing())
            showing.append(popup);
    }
    return showing;
}

void AccessibleTree::clearPopups()
{
    m_listener->popups.clear();
}

} // namespace kestu::e2e
