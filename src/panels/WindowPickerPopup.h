#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QListView;
class QStackedLayout;

namespace kestu {

class AppState;
class WindowListModel;
class BusyIndicator;
class ToolbarButton;

// The window picker: a popup under its button listing the capturable windows with their
// thumbnails (or application icons), the chosen one highlighted. Choosing a row selects that
// window for capture and closes the popup; a click outside or Escape closes it too. The
// keyboard is on the rows from the start: arrows move between them, Return or Space picks one.
// The list follows the application state's window list as refreshes land, the keyboard staying
// on its window. Assistive tools read each row as a list item named by its window's title.
class WindowPickerPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 360;

    explicit WindowPickerPopup(AppState& appState, QWidget* parent = nullptr);
    ~WindowPickerPopup() override;

    // Shows the popup hanging from `anchor`, kept on the anchor's screen.
    void popUpBelow(QWidget* anchor);

    QListView* list() const { return m_list; }
    bool isShowingSpinner() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateList();
    void choose(int row);
    void focusList();

    AppState& m_appState;
    WindowListModel* m_model = nullptr;
    QWidget* m_listBox = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
    BusyIndicator* m_spinner = nullptr;
    ToolbarButton* m_refresh = nullptr;
};

} // namespace kestu
