#pragma once
#include "model/InsightCard.h"

#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;

namespace kestu {

class CardHistoryModel;
class UserDefaults;

// The card history above the transcript: every card of the session, newest first, dismissed
// ones included, in compact rows of one height; a click on a row pins or unpins its card. A
// 4-pixel handle below it drags its height between 40 and 400, stored under
// "cardHistoryHeight" at every move. A new push of the card list changes only the rows that
// changed.
class CardHistoryView : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumHeight = 40;
    static constexpr double maximumDragHeight = 400;
    static constexpr int handleHeight = 4;

    explicit CardHistoryView(UserDefaults& defaults, QWidget* parent = nullptr);
    ~CardHistoryView() override;

    void setCards(const QList<InsightCard>& cards);

    // Run with a card's id when its row is clicked.
    std::function<void(const QUuid& cardId)> onTogglePin;

    // The stored height ("cardHistoryHeight", 100 when absent or not a number).
    double savedHeight() const;
    // The height the section (header and list, with their padding) is drawn at.
    int sectionHeight() const;

    QListView* list() const { return m_list; }
    QWidget* handle() const { return m_handle; }
    QWidget* section() const { return m_section; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    friend class CardHistoryHandle;
    void dragTo(double height);
    void updateHeader();

    UserDefaults& m_defaults;
    CardHistoryModel* m_model = nullptr;
    QWidget* m_section = nullptr;
    QLabel* m_header = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_handle = nullptr;
};

} // namespace kestu
