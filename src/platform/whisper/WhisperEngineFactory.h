#pragma once
#include "platform/whisper/SpeechEngine.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>

namespace kestu {

// Creates WhisperEngine instances from ggml model files kept in "<downloadBase>/models"
// ("ggml-<model>.bin"). A missing file is downloaded from the model address, every file is
// checked (WhisperModelFile) before whisper.cpp loads it on the given worker.
// Create it with std::make_shared: a running creation keeps the factory alive.
class WhisperEngineFactory final : public SpeechEngineFactory,
                                   public std::enable_shared_from_this<WhisperEngineFactory> {
public:
    struct Settings {
        // Folder address the model files are fetched from.
        QUrl modelBaseUrl;
        // Decoding threads of each engine (at least 1).
        int threadCount = 1;

        // The model address: the public model hub, unless the environment variable names
        // another http(s) address. The threads: an equal share, for each of `enginesAtOnce`
        // engines decoding at the same time, of the processors this process may run on.
        static Settings fromEnvironment(int enginesAtOnce = 1);
    };

    static constexpr const char* defaultModelBaseUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
    static constexpr const char* modelBaseUrlVariable = "KESTU_WHISPER_MODEL_URL";

    explicit WhisperEngineFactory(Settings settings = Settings::fromEnvironment());

    Settings settings() const { return m_settings; }

    QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration configuration,
                                                            std::shared_ptr<SerialWorker> worker) override;

    // "<downloadBase>/models"; without a download base, AppPaths::modelsFolder().
    static QString modelsFolder(const std::optional<QString>& downloadBase);
    // "ggml-<model>.bin", or empty for a name that cannot be a model file name.
    static QString modelFileName(const QString& model);

private:
    Settings m_settings;
    QNetworkAccessManager m_network;
};

} // namespace kestu
