#pragma once
// The small rows every settings tab is laid out from, and the frame the tabs share: a vertical
// stack with 24 px at the sides and 16 px at the top and bottom, rows with no spacing between
// them, and a stretch that pushes the footer to the bottom.
//
// How a settings view writes what the user picks: each control fills itself from the store with
// its signals blocked, writes through SettingsStore's typed writes only on a user action, shows
// what is stored again when a write fails, and follows changes made elsewhere through
// UserDefaults::changed.
#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace kestu {

// A section's title in the headline style, 12 px of space below.
class SectionHeader : public QLabel {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& title, QWidget* parent = nullptr);
};

// A label in a 140 px column, right-aligned, then the row's control; 5 px above and below.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 140;
    static constexpr int spacing = 8;

    SettingsRow(const QString& label, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

private:
    QWidget* m_content;
};

// A note under a row, indented to the controls' column: green when `saved`, else orange when
// `warn`, else secondary; wraps onto further lines.
class SettingsCaption : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCaption(const QString& text, bool warn = false, bool saved = false, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setWarn(bool warn);
    void setSaved(bool saved);
    bool warn() const { return m_warn; }
    bool saved() const { return m_saved; }
    QLabel* label() const { return m_label; }

private:
    void updateColour();

    QLabel* m_label;
    bool m_warn;
    bool m_saved;
};

// A horizontal line with 12 px of space above and below.
class SettingsDivider : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget* parent = nullptr);
};

// A centred note in the caption style and tertiary colour, 8 px of space above.
class SettingsFooter : public QWidget {
    Q_OBJECT
public:
    explicit SettingsFooter(const QString& text, QWidget* parent = nullptr);
};

// The shared tab frame: returns the tab's vertical layout, set on `tab`.
QVBoxLayout* makeSettingsTabLayout(QWidget* tab);

// The footer text of the tabs whose values a session takes when it starts.
inline QString sessionStartFooterText()
{
    return QStringLiteral("Changes take effect when start/resume a session.");
}

} // namespace kestu
