#pragma once
#include <QWidget>

class QPushButton;

namespace kestu {

class FolderChooser;
class PathLabel;
class UserDefaults;

// The wizard's third page: the optional knowledge-base folder. The setting is written only when
// a folder choice completes.
class KnowledgeBaseStep : public QWidget {
    Q_OBJECT
public:
    explicit KnowledgeBaseStep(UserDefaults& defaults, QWidget* parent = nullptr);

    // Opens the folder chooser at the stored folder.
    void chooseDirectory();

private:
    void refresh(const QString& key);

    UserDefaults& m_defaults;
    PathLabel* m_path;
    QPushButton* m_browse;
    FolderChooser* m_chooser;
};

} // namespace kestu
