/*
 * Builds the fixture in dependency order: pointAt() needs the port of a listening server, and the
 * client comes last.
 */
#include "support/BedrockClientFixture.h"

namespace kestu::test {

void BedrockClientFixture::SetUp()
{
    ASSERT_TRUE(server.start());
    files = std::make_unique<AwsTestFiles>();
    files->useStaticProfile();
    files->pointAt(server);
    defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json")));
    client = std::make_unique<BedrockClient>(*defaults);
}

} // namespace kestu::test
