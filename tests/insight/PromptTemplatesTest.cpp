/*
 * Pins the wording and layout of the prompts sent to the model. Three functions insert a profile
 * text, and for detection also a signal list, into fixed templates; the tests pass short marker
 * strings and look for them between their neighbours. Separate constants hold the default texts
 * and the instructions for compacting facts. The checks are literal, so changing a prompt on
 * purpose means changing the matching string here too.
 */
#include "insight/PromptTemplates.h"

#include <QStringList>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kestu;

namespace {

// The order matters: the joined list must appear in the prompts exactly as it stands here.
const QStringList nameVariants = {
    QStringLiteral("Kestie"), QStringLiteral("Kessu"), QStringLiteral("Kestoo"), QStringLiteral("Kezdu"),
    QStringLiteral("Kestah"), QStringLiteral("Kestoh"), QStringLiteral("Kes Tu"), QStringLiteral("Kestew"),
};

} // namespace

TEST(PromptTemplates, DetectionPromptJoinsProfileAndSignalsAtTheirPlaces)
{
    // The two markers are unlikely to occur in the template itself, so finding them shows where
    // the arguments went.
    const QString prompt = PromptTemplates::combinedDetection(QStringLiteral("PROFILE LINE"), QStringLiteral("- SIGNAL LINE"));
    EXPECT_TRUE(prompt.startsWith(QStringLiteral(
        "# Role\nYou are Kestu, a real-time meeting assistant running silently alongside the user's video call.\n\n"
        "# User Profile\nPROFILE LINE\n\n# Inputs\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral(
        "Actionable signals include:\n\n- SIGNAL LINE\n\n- **HIGH PRIORITY**: The LOCAL speaker addressed you by name")));
    // One occurrence means the signals are inserted at a single place and not repeated further
    // down.
    EXPECT_EQ(prompt.count(QStringLiteral("- SIGNAL LINE")), 1);
    EXPECT_TRUE(prompt.contains(QStringLiteral(
        "# Output\nYou MUST use the `report_detection` tool to return all three outputs. Do NOT respond with plain text.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("**IMPORTANT**: Check PAST CARDS before reporting signals.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("<=300-word")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("write NONE")));
    // The prompt stops right after its last sentence; a caller that appends text has to add its
    // own line break.
    EXPECT_FALSE(prompt.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("may constitute a signal.")));

    // Nothing is trimmed or checked: empty inputs leave empty sections.
    const QString empty = PromptTemplates::combinedDetection(QString(), QString());
    // The line breaks around each place belong to the template. An empty profile leaves one after
    // the heading and two before the next, three in a row; empty signals leave two and two, hence
    // four.
    EXPECT_TRUE(empty.contains(QStringLiteral("# User Profile\n\n\n# Inputs")));
    EXPECT_TRUE(empty.contains(QStringLiteral("Actionable signals include:\n\n\n\n- **HIGH PRIORITY**")));
}

TEST(PromptTemplates, CardAndAnswerPromptsShareTheHeadAndCarryTheirTemplates)
{
    const QString card = PromptTemplates::cardGeneration(QStringLiteral("PROFILE"));
    const QString answer = PromptTemplates::adHocQuery(QStringLiteral("PROFILE"));
    // This head differs from the one for detection: it lacks the words about running silently and
    // goes straight from the profile to the tasks, with no inputs section.
    const QString head = QStringLiteral("# Role\nYou are Kestu, a real-time meeting assistant.\n\n# User Profile\nPROFILE\n\n# Tasks\n");
    EXPECT_TRUE(card.startsWith(head));
    EXPECT_TRUE(answer.startsWith(head));
    // Guards against both functions returning the same template, which the shared head alone would
    // not reveal.
    EXPECT_NE(card, answer);

    EXPECT_TRUE(card.contains(QStringLiteral("\n# Output\nFormat your response as:\nTITLE: [Short title, max 60 chars]\n"
                                             "BODY: [Helpful content, 2-4 sentences max.")));
    EXPECT_TRUE(card.endsWith(QStringLiteral(
        "\n\nBe direct, succinct, and actionable. Focus on what the user should SAY or DO right now.")));
    EXPECT_TRUE(answer.contains(QStringLiteral("\n# Output\nFormat your response as:\n"
                                               "TITLE: [Short title summarizing the answer, max 60 chars]\n"
                                               "BODY: [Direct answer, 2-5 sentences.")));
    EXPECT_TRUE(answer.endsWith(QStringLiteral(
        "\n\nBe direct, concise, and immediately actionable. If you don't have enough context to answer fully, "
        "say so and provide what you can.")));
    // Signals steer detection alone, so neither the sentence that introduces them nor the default
    // list may leak into these two prompts.
    for (const QString& prompt : {card, answer}) {
        EXPECT_FALSE(prompt.contains(QStringLiteral("Actionable signals include")));
        EXPECT_FALSE(prompt.contains(QString::fromUtf8(PromptTemplates::defaultSignals)));
    }
}

TEST(PromptTemplates, AssistantNameAndItsTranscriptionVariants)
{
    // Called without arguments, so the name is checked in the prompts that the built-in profile
    // uses.
    const QString detection = PromptTemplates::combinedDetection();
    const QString card = PromptTemplates::cardGeneration();
    const QString answer = PromptTemplates::adHocQuery();
    for (const QString& prompt : {detection, card, answer})
        EXPECT_TRUE(prompt.contains(QStringLiteral("You are Kestu, ")));
    const QString list = nameVariants.join(QStringLiteral(", "));
    // The two prompts close the same list differently, with a full stop here and ", or alike." in
    // the card prompt, so the separators are part of each check.
    EXPECT_TRUE(detection.contains(QStringLiteral("transcribes it as: ") + list + QStringLiteral(". ")));
    EXPECT_TRUE(card.contains(QStringLiteral("transcribes it as: ") + list + QStringLiteral(", or alike.")));
    // The prompt for direct questions carries the assistant's name but no list of misheard forms.
    for (const QString& variant : nameVariants)
        EXPECT_FALSE(answer.contains(variant)) << variant.toStdString();
}

TEST(PromptTemplates, DefaultsBuildTheDefaultPrompts)
{
    // The default is a C string, so the contents have to be compared and not the pointers.
    EXPECT_STREQ(PromptTemplates::defaultUserProfile, "The user is a professional attending a meeting.");
    const QString profile = QString::fromUtf8(PromptTemplates::defaultUserProfile);
    const QString signals = QString::fromUtf8(PromptTemplates::defaultSignals);
    // Calling without arguments must equal passing the defaults explicitly. Profiles that fall
    // back to the defaults rely on both ways giving the same text.
    EXPECT_EQ(PromptTemplates::combinedDetection(), PromptTemplates::combinedDetection(profile, signals));
    EXPECT_EQ(PromptTemplates::cardGeneration(), PromptTemplates::cardGeneration(profile));
    EXPECT_EQ(PromptTemplates::adHocQuery(), PromptTemplates::adHocQuery(profile));

    const QStringList lines = signals.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12);
    // With no white space at either end of a line, the default list reads the same whether or not
    // it is trimmed.
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("- ")) && line.trimmed() == line) << line.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("- An action item was assigned to someone (who, what, deadline)"));
    EXPECT_EQ(lines[3], QStringLiteral("- A commitment or promise was made (\"I'll send that by Friday\")"));
    EXPECT_EQ(lines[10], QStringLiteral("- Something visible in the screenshot (error page, dashboard anomaly, document) "
                                        "contains relevant information"));
    EXPECT_EQ(lines[11], QStringLiteral("- A topic where KNOWLEDGE BASE context contains directly relevant information"));
}

TEST(PromptTemplates, FactCompactionEndsWithTheOutputRule)
{
    const QString text = QString::fromUtf8(PromptTemplates::factCompaction);
    EXPECT_FALSE(text.startsWith(QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("REDUCE, not accumulate")));
    // Each rule number is searched together with the line break before it, so a "2. " in the
    // middle of a sentence would not count.
    EXPECT_TRUE(text.contains(QStringLiteral("\nRules (apply ruthlessly):\n1. ")));
    for (const char* rule : {"\n2. ", "\n3. ", "\n4. ", "\n5. "})
        EXPECT_TRUE(text.contains(QLatin1String(rule)));
    // Matching at the very end also rules out a closing line break.
    EXPECT_TRUE(text.endsWith(QStringLiteral(
        "\nOutput: one fact per line, no bullets or numbering, no preamble. Do not summarize into paragraphs.")));
}
