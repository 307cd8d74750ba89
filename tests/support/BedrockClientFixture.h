#pragma once
// A fixture whose BedrockClient sends its calls to a FakeConverseServer on 127.0.0.1, signed with
// AwsTestFiles::testCredentials() of the profile "default", and reads its settings from a file of
// its own. A fixture that needs more calls BedrockClientFixture::SetUp() first, inside
// ASSERT_NO_FATAL_FAILURE so a server that cannot start stops the test.
#include "insight/BedrockClient.h"
#include "platform/UserDefaults.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace kestu::test {

class BedrockClientFixture : public ::testing::Test {
protected:
    void SetUp() override;

    QTemporaryDir dir;
    FakeConverseServer server;
    std::unique_ptr<AwsTestFiles> files;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<BedrockClient> client;
};

} // namespace kestu::test
