#pragma once
#include <QWidget>

class QPushButton;

namespace kestu {

class FolderChooser;
class PathLabel;
class SettingsCaption;
class UserDefaults;

// The fourth settings tab: the knowledge-base folder, chosen with a non-modal folder dialog and
// stored as an absolute path; a green note confirms the first choice for as long as the window
// lives.
class KnowledgeBaseTab : public QWidget {
    Q_OBJECT
public:
    explicit KnowledgeBaseTab(UserDefaults& defaults, QWidget* parent = nullptr);

    bool saved() const { return m_saved; }

private:
    void refresh(const QString& key);
    void store(const QString& folder);

    UserDefaults& m_defaults;
    bool m_saved = false;
    PathLabel* m_path;
    QPushButton* m_choose;
    SettingsCaption* m_savedNote;
    FolderChooser* m_chooser;
};

} // namespace kestu
