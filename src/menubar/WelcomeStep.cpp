/*
 * Lays out a static page in one centred column: a large symbol, a title, a tagline, a block of
 * feature rows and a closing line. Everything is built in the constructor from fixed texts, and
 * the widgets belong to the page through their parents.
 */
#include "menubar/WelcomeStep.h"

#include "menubar/WizardPageParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestu {

namespace {

// One line of the feature list: a symbol in a 24 px column, then the text.
QWidget* featureRow(const char* icon, const QString& content, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The symbol is drawn at 18 px but its label is fixed at 24 px, so each text starts 24 + 12 =
    // 36 px from the row's left edge, whatever the symbol's shape.
    QLabel* symbol = wizard::symbol(icon, 18, Theme::secondary(), row);
    symbol->setFixedWidth(24);
    layout->addWidget(symbol);
    layout->addWidget(styledLabel(content, Theme::TextStyle::body, row));
    // Takes up the spare width, so the text stays beside its symbol.
    layout->addStretch(1);
    return row;
}

} // namespace

WelcomeStep::WelcomeStep(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = wizard::centredColumn(this);
    // This stretch and the one before the closing line share the spare height equally, which
    // centres the main content and pushes the closing line to the bottom.
    layout->addStretch(1);
    layout->addWidget(wizard::symbol("waveform.badge.mic", 56, palette().color(QPalette::Highlight), this),
                      0, Qt::AlignHCenter);
    layout->addWidget(styledLabel(QStringLiteral("Welcome to Kestu"), Theme::TextStyle::largeTitle, this), 0, Qt::AlignHCenter);
    layout->addWidget(wizard::centredText(QStringLiteral("Your real-time meeting buddy for better insights."),
                                  Theme::TextStyle::title3, Theme::secondary(), this),
                      0, Qt::AlignHCenter);

    // The rows share one container that is centred as a whole. Centring each row by itself would
    // shift it by its own text length, and the symbols would no longer line up.
    auto* features = new QWidget(this);
    auto* featureLayout = new QVBoxLayout(features);
    // The 8 px top margin adds to the column's 20 px spacing, so the list starts 28 px below the
    // tagline.
    featureLayout->setContentsMargins(0, 8, 0, 0);
    featureLayout->setSpacing(12);
    featureLayout->addWidget(featureRow("mic.fill", QStringLiteral("Captures meeting audio in real time"), features));
    featureLayout->addWidget(featureRow("camera.viewfinder",
                                        QStringLiteral("Snap and analyze screenshots at your fingertips"), features));
    featureLayout->addWidget(
        featureRow("brain", QStringLiteral("Generates proactive insight cards via AWS Bedrock"), features));
    featureLayout->addWidget(
        featureRow("book.closed.fill", QStringLiteral("Enriches answers with your knowledge base"), features));
    featureLayout->addWidget(featureRow("rectangle.inset.filled.and.cursorarrow",
                                        QStringLiteral("Floats as a HUD overlay on any screen"), features));
    layout->addWidget(features, 0, Qt::AlignHCenter);

    layout->addStretch(1);
    QLabel* next = styledLabel(QStringLiteral("Let's configure a few things to get started."), Theme::TextStyle::callout, this);
    setTextColour(next, Theme::secondary());
    layout->addWidget(next, 0, Qt::AlignHCenter);
}

} // namespace kestu
