/*
 * Presents the list to assistive tools as a tree: the list, its rows, and three buttons in each
 * row. Rows and buttons are plain interfaces made when first asked for, registered with
 * QAccessible and remembered here by id; deleting a row's interface deletes its buttons' too.
 * Names, states and rectangles are read live from the list, and actions go back to it through
 * press(), so tools, mouse and keyboard share one path. The factory must be installed before Qt
 * first makes an interface for a list, and dropRows() must run when the model is reset.
 */
#include "menubar/PastSessionsAccessible.h"

#include "menubar/PastSessionsList.h"
#include "menubar/PastSessionsModel.h"

#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include <array>

namespace kestu {

namespace {

using Part = PastSessionDelegate::Part;

// A button's position here is its child index within the row: 0 is rename, 1 is remove, 2 is
// reveal. part() and child() both rely on this order.
constexpr std::array<Part, 3> kButtons = {Part::rename, Part::remove, Part::reveal};

// One row of the list (Part::select), or one of a row's buttons. Everything is read from the
// list when asked, so a row interface stays true while the list is unchanged.
class RowPartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowPartAccessible(PastSessionsList* list, int row, Part part)
        : m_list(list), m_row(row), m_part(part)
    {
    }

    ~RowPartAccessible() override
    {
        // QAccessible owns the registered buttons, so they must be deleted by id. An id of 0 marks
        // a button that was not asked for.
        for (const QAccessible::Id id : m_buttons) {
            if (id)
                QAccessible::deleteAccessibleInterface(id);
        }
    }

    // The row can outlive its session: with five rows, row 4 is valid, and it turns invalid once
    // the model holds four.
    bool isValid() const override { return m_list && m_row < m_list->sessions().rowCount(); }
    // Rows and buttons are painted, with no QObject of their own, so they are found by id alone.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override
    {
        PastSessionsAccessible* list = m_list ? PastSessionsAccessible::of(m_list) : nullptr;
        if (!list)
            return nullptr;
        return m_part == Part::select ? list : list->part(m_row, Part::select);
    }

    int childCount() const override { return m_part == Part::select ? int(kButtons.size()) : 0; }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount() || !m_list)
            return nullptr;
        // Made on first request and reused afterwards, so a tool gets the same interface each time
        // it asks for this index.
        QAccessible::Id& id = m_buttons[std::size_t(index)];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new RowPartAccessible(m_list, m_row, kButtons[std::size_t(index)]));
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            if (m_buttons[std::size_t(i)] && QAccessible::accessibleInterface(m_buttons[std::size_t(i)]) == child)
                return i;
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* button = child(i);
            if (button->rect().contains(x, y))
                return button;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        if (m_part != Part::select)
            return PastSessionDelegate::buttonName(m_part);
        const QModelIndex index = m_list->sessions().index(m_row);
        const QString name = index.data(Qt::AccessibleTextRole).toString();
        return name.isEmpty() ? index.data(Qt::DisplayRole).toString() : name;
    }

    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // partRect() answers in viewport coordinates, while tools expect screen ones. With the
        // viewport's corner at (100, 200) on screen, a part at (0, 40) is reported at (100, 240),
        // its size unchanged.
        const QRect r = m_list->partRect(m_row, m_part);
        return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override { return m_part == Part::select ? QAccessible::ListItem : QAccessible::Button; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        // Needs the part to match as well as the row: while the keyboard is on a row's Delete, the
        // button reads as focused and the row does not.
        s.focused = m_list->hasFocus() && m_list->currentIndex().row() == m_row && m_list->focusedPart() == m_part;
        // A part that is even partly scrolled into view does not count as offscreen.
        if (!m_list->viewport()->rect().intersects(m_list->partRect(m_row, m_part)))
            s.offscreen = true;
        if (m_part == Part::select) {
            s.selectable = true;
            s.selected = m_list->sessions().isSelected(m_row);
        } else {
            s.disabled = !m_list->isEnabled(m_row, m_part);
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the result travels as a void pointer: it has to point at the
        // action base, which lies at another address than the object's first base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        return {m_part == Part::select ? toggleAction() : pressAction()};
    }

    // Pressed once the tool's call has returned: a button may open a modal dialog.
    void doAction(const QString& name) override
    {
        if (!isValid() || !actionNames().contains(name))
            return;
        // Captures copies rather than this, since a reload may delete this interface before the
        // queued call runs. press() checks the row and part again at that time.
        QMetaObject::invokeMethod(
            m_list, [list = m_list, row = m_row, part = m_part] {
                if (list)
                    list->press(row, part);
            },
            Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString&) const override
    {
        // These mirror PastSessionsList::keyPressEvent. Reveal has no key of its own; it is
        // pressed with Space or Return once focused.
        switch (m_part) {
        case Part::select: return {QStringLiteral("Space")};
        case Part::rename: return {QStringLiteral("F2")};
        case Part::remove: return {QStringLiteral("Delete")};
        case Part::reveal:
        case Part::none: break;
        }
        return {};
    }

private:
    QPointer<PastSessionsList> m_list;
    int m_row;
    Part m_part;
    mutable std::array<QAccessible::Id, kButtons.size()> m_buttons {};
};

QAccessibleInterface* makeInterface(const QString& key, QObject* object)
{
    // Qt tries the class names along the object's inheritance chain; null for other names lets it
    // go on to its other factories.
    if (key == QLatin1String(PastSessionsList::staticMetaObject.className())) {
        if (auto* list = qobject_cast<PastSessionsList*>(object))
            return new PastSessionsAccessible(list);
    }
    return nullptr;
}

} // namespace

PastSessionsAccessible::PastSessionsAccessible(PastSessionsList* list)
    : QAccessibleWidget(list, QAccessible::List)
{
}

PastSessionsAccessible::~PastSessionsAccessible()
{
    // The rows are registered with QAccessible and would otherwise stay there after the list's
    // interface is gone.
    dropRows();
}

void PastSessionsAccessible::install()
{
    // Each list's constructor calls this; the static's initializer runs on the first call only.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

PastSessionsAccessible* PastSessionsAccessible::of(PastSessionsList* list)
{
    // Qt makes the interface if there is none yet. The cast gives null when the one it holds is of
    // another type.
    return dynamic_cast<PastSessionsAccessible*>(QAccessible::queryAccessibleInterface(list));
}

PastSessionsList* PastSessionsAccessible::list() const
{
    return static_cast<PastSessionsList*>(widget());
}

QAccessibleInterface* PastSessionsAccessible::part(int row, Part part) const
{
    QAccessibleInterface* item = child(row);
    if (!item || part == Part::select)
        return item;
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        if (kButtons[i] == part)
            return item->child(int(i));
    }
    return nullptr;
}

void PastSessionsAccessible::dropRows()
{
    // Row interfaces are keyed by number, so an old id would go on to describe whichever session
    // the reload put at that number. Pointers to rows or buttons must not be kept across this
    // call.
    for (const QAccessible::Id id : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(id);
    m_rows.clear();
}

int PastSessionsAccessible::childCount() const
{
    return isValid() ? list()->sessions().rowCount() : 0;
}

QAccessibleInterface* PastSessionsAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // childCount() is 0 once the widget is gone, so list() is not null here.
    auto it = m_rows.find(index);
    if (it == m_rows.end())
        it = m_rows.insert(index, QAccessible::registerAccessibleInterface(new RowPartAccessible(list(), index, Part::select)));
    return QAccessible::accessibleInterface(*it);
}

int PastSessionsAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // Searches only the rows asked for so far, and answers with the key, which is the row number,
    // not the place in the hash.
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == child)
            return it.key();
    }
    return -1;
}

QAccessibleInterface* PastSessionsAccessible::childAt(int x, int y) const
{
    if (!isValid())
        return nullptr;
    // A point on a button still yields its row; the row's own childAt() then finds the button.
    const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* PastSessionsAccessible::focusChild() const
{
    if (!isValid() || !list()->hasFocus() || !list()->currentIndex().isValid())
        return nullptr;
    // Gives the button itself when the keyboard is on one, in agreement with the focused state
    // that the part reports.
    return part(list()->currentIndex().row(), list()->focusedPart());
}

} // namespace kestu
