/*
 * Shows the state's windows in a popup and writes the picked one back to the state. Changes to the
 * window list or the selected id run updateList, which refills the model, puts the keyboard row
 * and selection back, and sizes the list to its rows. A delegate paints each row straight from the
 * model's WindowInfo, with pixmaps the model caches. A click and a key press both end in choose,
 * which sets the id and closes the popup; closing also deletes it, so a caller must not keep using
 * its pointer.
 */
#include "panels/WindowPickerPopup.h"

#include "app/AppState.h"
#include "model/StandardColors.h"
#include "panels/ToolbarButton.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractListModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace kestu {

namespace {

constexpr int rowPadding = 6;
constexpr int thumbnailWidth = 80;
constexpr int thumbnailHeight = 50;
// 50 + 2 * 6 = 62 pixels of painted row; with rowSpacing below it, rows follow each other every 66
// pixels.
constexpr int rowHeight = thumbnailHeight + 2 * rowPadding;
constexpr int rowSpacing = 4;
constexpr int listPadding = 8;
// Includes the padding above and below, so the list itself gets at most 300 - 2 * 8 = 284 pixels.
constexpr int maximumListHeight = 300;

// Up to `maxLines` lines of `text` at `width`, keeping its own line breaks; the last line ends
// in an ellipsis when text is left over.
QStringList firstLines(QString text, const QFont& font, int width, int maxLines)
{
    // The pair goes first, or "\r\n" would turn into two breaks. QTextLayout breaks a line at
    // LineSeparator, not at "\n", hence the second replacement.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text this line takes, so it must be set before the next
        // createLine call, which carries on from where this line ends.
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, and one more createLine only probes
        // whether anything would follow. With maxLines 2, "a\nb\nc" gives "a", then a rest of "b"
        // and "c": more is true, the rest is cut at the separator to "b", and the line becomes
        // "b…".
        if (lines.size() == maxLines - 1) {
            QString rest = text.mid(line.textStart());
            const bool more = layout.createLine().isValid() || rest.contains(QChar::LineSeparator);
            rest = rest.section(QChar::LineSeparator, 0, 0);
            const QFontMetrics metrics(font);
            // The ellipsis is added by hand because the cut-off text may be on a later line: the
            // rest of this one can fit the width, and elidedText alone would then show no sign of
            // more.
            lines.append(more ? metrics.elidedText(rest + QStringLiteral("…"), Qt::ElideRight, width)
                              : metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // A line's text may include the separator that ended it, which must not reach the painter.
        lines.append(text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

// The application state's window list.
class WindowListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // A flat list: a row has no children, so a valid parent gives 0.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_windows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_windows.size())
            return {};
        const WindowInfo& window = m_windows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            // The delegate doesn't paint this text; the view's type-to-search matches it, so
            // typing finds a row by the start of its application name.
            return window.appName + QStringLiteral(" — ") + window.title;
        // Assistive tools name a row by its window's title, and tell its application after it.
        case Qt::AccessibleTextRole:
            return window.title;
        case Qt::AccessibleDescriptionRole:
            return window.appName;
        default:
            return {};
        }
    }

    // Does no range check, so the row must come from a current index of this model.
    const WindowInfo& window(int row) const { return m_windows.at(row); }
    // The row of the window with that id; -1 when it is not listed.
    int rowOf(std::uint32_t id) const
    {
        for (int row = 0; row < m_windows.size(); ++row) {
            if (m_windows.at(row).id == id)
                return row;
        }
        return -1;
    }

    void setWindows(const QList<WindowInfo>& windows, std::optional<std::uint32_t> selected)
    {
        // A full reset even when only the selected id changed. Attached views drop their current
        // index and selection on it, which is why updateList reads the old index first and sets
        // both again afterwards.
        beginResetModel();
        m_windows = windows;
        m_selected = selected;
        // Drops the pixmaps of the previous list, so the cache doesn't grow with each refresh
        // while the popup stays open.
        m_pixmaps.clear();
        endResetModel();
    }

    std::optional<std::uint32_t> selected() const { return m_selected; }

    // A picture made into a pixmap once, on the UI thread.
    QPixmap pixmap(const QImage& image) const
    {
        // The key belongs to the image's pixel data, so rows sharing one image, such as an icon,
        // also share its pixmap. The cache is mutable because the delegate paints through a const
        // model.
        auto found = m_pixmaps.constFind(image.cacheKey());
        if (found == m_pixmaps.constEnd())
            found = m_pixmaps.insert(image.cacheKey(), QPixmap::fromImage(image));
        return *found;
    }

private:
    QList<WindowInfo> m_windows;
    std::optional<std::uint32_t> m_selected;
    mutable QHash<qint64, QPixmap> m_pixmaps;
};

namespace {

class WindowRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The width of 0 is no limit: a vertical list stretches its rows to the viewport. The
        // spacing is part of the row's height, and paint leaves it blank at the bottom.
        return {0, rowHeight + rowSpacing};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast holds only while the view is attached directly to a WindowListModel; a proxy
        // model in between would break it.
        const auto* model = static_cast<const WindowListModel*>(index.model());
        const WindowInfo& window = model->window(index.row());
        // An empty optional compares unequal to any id, so no row is marked when nothing is
        // chosen.
        const bool selected = model->selected() == window.id;
        const QRect r = option.rect.adjusted(0, 0, 0, -rowSpacing);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        if (selected || (option.state & QStyle::State_MouseOver)) {
            QColor fill = StandardColors::blue();
            fill.setAlphaF(selected ? 0.1f : 0.04f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(r, 6, 6);
        }

        // Thumbnail, else the application's icon, else a window symbol.
        const QRectF frame(r.x() + rowPadding, r.y() + rowPadding, thumbnailWidth, thumbnailHeight);
        QPainterPath clip;
        clip.addRoundedRect(frame, 4, 4);
        // A second save, so that the rounded clip ends with the picture and doesn't cut off the
        // names and check mark drawn later.
        painter->save();
        painter->setClipPath(clip);
        painter->fillRect(frame, QColor(0, 0, 0, 13));
        const std::optional<QImage>& picture = window.thumbnail ? window.thumbnail : window.appIcon;
        if (picture && !picture->isNull()) {
            // Fits the whole picture into 80 x 50 without distortion and centres it: 1600 x 900
            // becomes 80 x 45, with 2.5 pixels free above and below.
            const QSizeF fitted = QSizeF(picture->size()).scaled(frame.size(), Qt::KeepAspectRatio);
            const QRectF target(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                                fitted.width(), fitted.height());
            painter->drawPixmap(target, model->pixmap(*picture), QRectF(QPointF(0, 0), QSizeF(picture->size())));
        } else {
            const int side = 17;
            Icons::paint(*painter,
                         QRectF(frame.center().x() - side / 2.0, frame.center().y() - side / 2.0, side, side),
                         QStringLiteral("macwindow"), Theme::secondary(option.palette));
        }
        painter->restore();

        // Names.
        const int checkSize = 14;
        const int textLeft = int(frame.right()) + 8;
        // The chosen row gives up 14 + 8 = 22 pixels on the right, so its text ends before the
        // check mark.
        const int textRight = r.right() - rowPadding - (selected ? checkSize + 8 : 0);
        // A floor of 10 keeps the width positive for wrapping and eliding when the row is very
        // narrow.
        const int textWidth = std::max(10, textRight - textLeft);
        QFont appFont = Theme::font(Theme::TextStyle::caption);
        appFont.setWeight(QFont::Medium);
        const QFont titleFont = Theme::font(Theme::TextStyle::caption2);
        const QFontMetrics appMetrics(appFont);
        const QFontMetrics titleMetrics(titleFont);
        const QStringList titleLines = firstLines(window.title, titleFont, textWidth, 2);
        // The name and its one or two title lines are centred as one block, so the title has to be
        // split before the first text is drawn.
        const int blockHeight = appMetrics.height() + 2 + int(titleLines.size()) * titleMetrics.lineSpacing();
        int y = r.y() + (r.height() - blockHeight) / 2;
        painter->setFont(appFont);
        painter->setPen(Theme::primary(option.palette));
        QString appName = window.appName;
        // The name gets a single line, so a line break inside it becomes a space.
        appName.replace(u'\n', u' ');
        painter->drawText(QRect(textLeft, y, textWidth, appMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          appMetrics.elidedText(appName, Qt::ElideRight, textWidth));
        y += appMetrics.height() + 2;
        painter->setFont(titleFont);
        painter->setPen(Theme::secondary(option.palette));
        for (const QString& line : titleLines) {
            painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                              line);
            y += titleMetrics.lineSpacing();
        }

        if (selected) {
            Icons::paint(*painter,
                         QRectF(r.right() - rowPadding - checkSize, r.y() + (r.height() - checkSize) / 2.0, checkSize,
                                checkSize),
                         QStringLiteral("checkmark.circle.fill"), StandardColors::blue());
        }
        painter->restore();
    }
};

} // namespace

// A small turning arc while thumbnails load.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(12, 12);
        m_timer.setInterval(60);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 60 ms makes a full turn in 12 steps, 720 ms; the modulo keeps the
            // angle within 0 to 330.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the arc is shown, so a hidden indicator causes no wake-ups.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::secondary(palette()), 1.6, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, counter-clockwise. The negated start makes the
        // arc turn clockwise, and a span of 270 leaves a quarter open so the turning can be seen.
        p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

namespace {

// The rows as the keyboard reaches them: Up and Down (Home, End, Page Up, Page Down) move
// between rows, Return, Enter or Space picks the current one; Escape goes on to the popup, which
// closes. While the list has the focus its current row shows a ring in the palette's highlight.
class WindowList : public QListView {
public:
    WindowList(std::function<void(int)> choose, QWidget* parent)
        : QListView(parent)
        , m_choose(std::move(choose))
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Enter on the number pad carries KeypadModifier; without removing it, that key would fail
        // the test for no modifiers.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const int key = event->key();
        if (modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            event->accept();
            // With no current row the key is still consumed, but nothing is chosen.
            if (currentIndex().isValid())
                m_choose(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent* event) override
    {
        QListView::paintEvent(event);
        if (!hasFocus() || !currentIndex().isValid())
            return;
        // Round as the row's highlight, above the space between rows.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Leaves out the blank spacing, as the delegate does; the 0.75 inset below is half the
        // pen's width, which keeps the whole stroke inside the row.
        const QRectF row = QRectF(visualRect(currentIndex()).adjusted(0, 0, 0, -rowSpacing));
        painter.drawRoundedRect(row.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }

private:
    std::function<void(int)> m_choose;
};

} // namespace

WindowPickerPopup::WindowPickerPopup(AppState& appState, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_appState(appState)
{
    setObjectName(QStringLiteral("windowPicker"));
    // close() deletes the popup, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(width);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    auto* title = new QLabel(QStringLiteral("Select Window"), this);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    m_spinner = new BusyIndicator(this);
    header->addWidget(m_spinner);
    m_refresh = new ToolbarButton(false, this);
    m_refresh->setObjectName(QStringLiteral("refreshWindows"));
    m_refresh->setParts({ToolbarButton::symbol(QStringLiteral("arrow.clockwise"), Theme::primary(palette()), 11)});
    m_refresh->setToolTip(QStringLiteral("Refresh"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh"));
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_appState.refreshWindowsWithThumbnails(); });
    header->addWidget(m_refresh);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_model = new WindowListModel(this);
    auto* listBox = new QWidget(this);
    auto* listPadding = new QVBoxLayout(listBox);
    // The bottom margin is smaller by rowSpacing because the last row already ends in that much
    // blank space: 4 + 4 gives the same 8 pixels as the other sides.
    listPadding->setContentsMargins(8, 8, 8, 8 - rowSpacing);
    m_list = new WindowList([this](int row) { choose(row); }, listBox);
    m_list->setObjectName(QStringLiteral("windowList"));
    m_list->setAccessibleName(QStringLiteral("Select Window"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new WindowRowDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Clicks and arrow keys move only the current row. The selection is left to updateList, which
    // sets it through the selection model, so it stands for the chosen window and not for the
    // keyboard's place.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The delegate's faint hover fill depends on State_MouseOver, so the pointer is followed with
    // no button pressed.
    m_list->setMouseTracking(true);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            choose(index.row());
    });
    listPadding->addWidget(m_list);
    column->addWidget(listBox);
    m_listBox = listBox;

    m_empty = new QLabel(QStringLiteral("No windows found"), this);
    m_empty->setObjectName(QStringLiteral("noWindows"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(80);
    {
        QPalette palette = m_empty->palette();
        palette.setColor(QPalette::WindowText, Theme::secondary(palette));
        m_empty->setPalette(palette);
    }
    column->addWidget(m_empty);

    connect(&appState, &AppState::availableWindowsChanged, this, &WindowPickerPopup::updateList);
    connect(&appState, &AppState::selectedWindowIDChanged, this, &WindowPickerPopup::updateList);
    connect(&appState, &AppState::isLoadingThumbnailsChanged, this,
            [this] { m_spinner->setVisible(m_appState.isLoadingThumbnails()); });
    m_spinner->setVisible(appState.isLoadingThumbnails());
    updateList();
}

WindowPickerPopup::~WindowPickerPopup() = default;

// Asks relative to the popup, so the answer is right even before the popup itself is shown.
bool WindowPickerPopup::isShowingSpinner() const { return m_spinner->isVisibleTo(this); }

void WindowPickerPopup::choose(int row)
{
    // The row must be a current one of the model. The id is set before closing, and both the click
    // and the keyboard come through here.
    m_appState.setSelectedWindowID(m_model->window(row).id);
    close();
}

void WindowPickerPopup::updateList()
{
    // The keyboard stays on its window when the list is replaced (a refresh lands while the
    // picker is open), else at its place; a list that had no rows starts at the chosen window.
    const QModelIndex before = m_list->currentIndex();
    // The id has to be read before setWindows, which replaces the rows this index points into;
    // afterwards only the row number stored in the index is used.
    const std::optional<std::uint32_t> keyboardWindow =
        before.isValid() ? std::optional(m_model->window(before.row()).id) : std::nullopt;
    const std::optional<std::uint32_t> chosen = m_appState.selectedWindowID();
    const QList<WindowInfo>& windows = m_appState.availableWindows();
    m_model->setWindows(windows, chosen);
    const int chosenRow = chosen ? m_model->rowOf(*chosen) : -1;
    if (!windows.isEmpty()) {
        int row = keyboardWindow ? m_model->rowOf(*keyboardWindow) : -1;
        // If the keyboard was on row 4 and its window is gone with 3 windows left, min(4, 2) puts
        // it on row 2. With no earlier row it starts at the chosen window, or at row 0 when that
        // is not listed.
        if (row < 0)
            row = before.isValid() ? std::min(before.row(), int(windows.size()) - 1) : std::max(chosenRow, 0);
        m_list->setCurrentIndex(m_model->index(row));
    }
    // The chosen window is the list's selection, so assistive tools read it as selected.
    if (chosenRow >= 0)
        m_list->selectionModel()->select(m_model->index(chosenRow), QItemSelectionModel::ClearAndSelect);
    const bool empty = windows.isEmpty();
    m_listBox->setVisible(!empty);
    m_empty->setVisible(empty);
    const int content = int(windows.size()) * (rowHeight + rowSpacing);
    // Four windows need 4 * 66 = 264 pixels and fit; five need 330, so the list stops at 284 and
    // scrolls.
    m_list->setFixedHeight(std::min(maximumListHeight - 2 * listPadding, std::max(content, 0)));
    adjustSize();
    // Does nothing when called from the constructor, since the popup isn't visible yet; popUpBelow
    // calls it again after show().
    focusList();
}

void WindowPickerPopup::focusList()
{
    // The rows are the only thing here that takes the keyboard: it goes to them as soon as
    // there are any.
    if (isVisible() && m_listBox->isVisible() && !m_list->hasFocus())
        m_list->setFocus(Qt::PopupFocusReason);
}

void WindowPickerPopup::popUpBelow(QWidget* anchor)
{
    // The height must be settled first, as it decides below whether the popup fits under the
    // anchor.
    adjustSize();
    QPoint position = anchor->mapToGlobal(QPoint(0, anchor->height() + 2));
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last pixel inside, hence the + 1: on an area from 0 to 1919 the
        // left edge goes no further than 1920 - 360 = 1560. The inner max keeps clamp's bounds in
        // order on a screen narrower than the popup.
        position.setX(std::clamp(position.x(), area.left(), std::max(area.left(), area.right() + 1 - width)));
        // Without room underneath, the popup goes above the anchor with the same 2 pixel gap, but
        // never higher than the top of the usable area.
        if (position.y() + height() > area.bottom() + 1)
            position.setY(std::max(area.top(), anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 2));
    }
    move(position);
    show();
    focusList();
}

void WindowPickerPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::Mid));
    // A one-pixel pen draws a rectangle one pixel wider and taller than its size, so it is shrunk
    // to keep the right and bottom edges visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace kestu
