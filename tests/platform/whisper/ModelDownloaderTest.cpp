// A model download either puts the whole file in place or leaves the folder as it was.
#include "core/SerialWorker.h"
#include "platform/whisper/ModelDownloader.h"
#include "platform/whisper/SpeechEngineError.h"
#include "support/LocalHttpServer.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;
using kestu::test::LocalHttpServer;
using kestu::test::awaitTask;

TEST(ModelDownloader, WholeFileOrNothing)
{
    // 300003 bytes with a distinct tail, so a file that lost its end cannot compare equal.
    const QByteArray body = QByteArray(300000, 'm') + QByteArrayLiteral("end");
    struct Case {
        const char* what;
        LocalHttpServer::Response response;
        bool succeeds;
    };
    // The last field is where the body is cut, 150001 of 300003 bytes in the third row, and -1
    // where it is sent whole. A 200 with an empty body counts as a failure too.
    const std::vector<Case> cases {
        {"complete", {200, body, {}, -1}, true},
        {"redirected", {302, {}, {{"Location", "/elsewhere/model.bin"}}, -1}, true},
        {"connection closed halfway", {200, body, {}, body.size() / 2}, false},
        {"not found", {404, QByteArrayLiteral("missing"), {}, -1}, false},
        {"server error", {500, QByteArrayLiteral("oops"), {}, -1}, false},
        {"empty", {200, QByteArray(), {}, -1}, false},
    };
    for (const auto& c : cases) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (replacing ? ", replacing a file" : ""));
            LocalHttpServer server;
            server.serve(QStringLiteral("/model.bin"), c.response);
            // Served in every pass but reached by the redirected row alone. That row's 302 has no
            // body, so the expected bytes can come only from following it.
            server.serveFile(QStringLiteral("/elsewhere/model.bin"), body);
            QTemporaryDir dir;
            const QString destination = dir.filePath(QStringLiteral("ggml-x.bin"));
            if (replacing) {
                ASSERT_TRUE(kestu::test::writeFile(destination, "old"));
            }

            QNetworkAccessManager network;
            // The network manager and the worker are declared before the downloader that uses
            // them, so they are destroyed after it.
            SerialWorker worker(QStringLiteral("files"));
            ModelDownloader downloader(network, worker);
            // -1 is no possible size, so the checks below also fail if progress was never
            // reported.
            std::int64_t lastReceived = -1, lastTotal = -1;
            auto download = downloader.download(server.url(QStringLiteral("/model.bin")), destination,
                                                [&](std::int64_t received, std::int64_t total) {
                                                    lastReceived = received;
                                                    lastTotal = total;
                                                });
            if (c.succeeds) {
                awaitTask(std::move(download));
                EXPECT_EQ(kestu::test::readFile(destination), body);
                // The last report must cover the whole file, with received and total both 300003.
                EXPECT_EQ(lastReceived, body.size());
                EXPECT_EQ(lastTotal, body.size());
            } else {
                try {
                    // The failure surfaces here, as an exception out of the awaited task, and its
                    // detail must name the path asked for.
                    awaitTask(std::move(download));
                    ADD_FAILURE() << "the download succeeded";
                } catch (const SpeechEngineError& e) {
                    EXPECT_EQ(e.code(), SpeechEngineError::Code::modelDownloadFailed);
                    EXPECT_TRUE(e.detail().contains(QStringLiteral("/model.bin"))) << e.detail().toStdString();
                }
                // A failed download must leave an existing file with its old content, and must not
                // create one where there was none.
                if (replacing)
                    EXPECT_EQ(kestu::test::readFile(destination), QByteArrayLiteral("old"));
                else
                    EXPECT_FALSE(QFileInfo::exists(destination));
            }
            // Checked after success and failure alike: no partial file may stay beside the
            // destination.
            EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".part")));
        }
    }
}
