#pragma once
#include <QString>
#include <QTextBrowser>

#include <utility>
#include <vector>

namespace kestu {

// A card's body in light Markdown, shown as a column of blocks: bullet items, prose lines,
// fenced code blocks and blank-line gaps, with inline bold, italics, code, strikethrough and
// links styled inside bullets and prose (read by CardMarkdown).
//
// Text is selectable with the mouse and copied from the context menu; the view never takes
// the keyboard focus. Lines wrap at words, or inside a word longer than the line, so the view
// never asks for more width than it is given. Only http and https links are links (opened by
// the desktop's browser); any other link shows its text as plain text.
class FormattedBodyView : public QTextBrowser {
    Q_OBJECT
public:
    explicit FormattedBodyView(const QString& markdown, QWidget* parent = nullptr);

    QString markdown() const { return m_markdown; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void openLink(const QUrl& url);

    QString m_markdown;
    // Code blocks as ranges of document block numbers (first, last), for their backgrounds.
    std::vector<std::pair<int, int>> m_codeBlocks;
};

} // namespace kestu
