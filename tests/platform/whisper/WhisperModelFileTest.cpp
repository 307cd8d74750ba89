// Model files that whisper.cpp would abort on, crash on or load half-empty must be refused
// before it sees them; sound files must pass and load.
#include "WhisperTestModel.h"
#include "core/FileError.h"
#include "platform/whisper/SpeechEngineError.h"
#include "platform/whisper/WhisperEngine.h"
#include "platform/whisper/WhisperModelFile.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

// The temporary directory is deleted when this returns, so the model survives only as the returned
// bytes. A writer that fails is recorded as a test failure, but the caller still gets whatever
// could be read.
QByteArray generated(const WhisperTestModelDims& dims)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.bin"));
    EXPECT_TRUE(writeWhisperTestModel(path.toStdString(), dims));
    return kestu::test::readFile(path);
}

// Built on the first call and shared by the cases below, which cut or patch copies of it.
const QByteArray& good()
{
    static const QByteArray bytes = generated(WhisperTestModelDims {});
    return bytes;
}

// Offset of the first tensor record: after the header, the mel filters and the vocabulary.
qsizetype firstTensorOffset(const QByteArray& m)
{
    // The header is a 4-byte magic followed by eleven 32-bit fields: 4 + 11 * 4 = 48.
    qsizetype pos = 48;
    const auto nMel = qFromLittleEndian<qint32>(m.constData() + pos);
    const auto nFft = qFromLittleEndian<qint32>(m.constData() + pos + 4);
    // Skips the two counts just read and nMel * nFft four-byte filter values. Widening nMel first
    // makes the product 64-bit.
    pos += 8 + qsizetype(nMel) * nFft * 4;
    const auto nTokens = qFromLittleEndian<qint32>(m.constData() + pos);
    pos += 4;
    // A token is a 32-bit length followed by that many bytes, so a three-byte token moves pos by
    // 7.
    for (int i = 0; i < nTokens; ++i)
        pos += 4 + qFromLittleEndian<quint32>(m.constData() + pos);
    return pos;
}

// Takes the bytes by value, so patching leaves the shared model from good() unchanged.
QByteArray patched(QByteArray bytes, qsizetype offset, qint32 value)
{
    qToLittleEndian<qint32>(value, bytes.data() + offset);
    return bytes;
}

class WhisperModelFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString write(const QByteArray& bytes)
    {
        // The name is the same on each call, so a test has to finish with one model before it
        // writes the next.
        const QString path = dir.filePath(QStringLiteral("ggml-test.bin"));
        EXPECT_TRUE(kestu::test::writeFile(path, bytes));
        return path;
    }
};

} // namespace

TEST_F(WhisperModelFileTest, SoundFilesPassAndLoad)
{
    WhisperTestModelDims english;
    english.nVocab = 51864;
    WhisperTestModelDims deeper;
    deeper.nAudioState = 4;
    deeper.nAudioHead = 2;
    deeper.nAudioLayer = 2;
    deeper.nTextLayer = 3;
    deeper.nMels = 3;
    deeper.nTextTokens = 221;  // just enough to hold " "
    for (const auto& dims : {WhisperTestModelDims {}, english, deeper}) {
        const QString path = write(generated(dims));
        // A refusal is thrown, which would fail this test. Loading the same file below checks the
        // verdict against the real engine.
        const WhisperModelFile::Header h = WhisperModelFile::validate(path);
        EXPECT_EQ(h.nVocab, dims.nVocab);
        EXPECT_EQ(h.nAudioLayer, dims.nAudioLayer);
        EXPECT_NE(WhisperEngine::load(path, 1), nullptr);
    }
}

TEST_F(WhisperModelFileTest, MalformedFilesAreRefused)
{
    const qsizetype tensors = firstTensorOffset(good());
    WhisperTestModelDims noSpace;
    // Ids then run from 0 to 219 and the space, id 220, is missing; the 221 tokens of the test
    // above are the smallest count that has it.
    noSpace.nTextTokens = 220;
    WhisperTestModelDims allF32;
    allF32.ftype = 0;
    WhisperTestModelDims tooManyLanguages;
    tooManyLanguages.nVocab = 51900;

    QByteArray duplicated = good();
    // The repeated records are themselves well formed, so the repetition is what must be refused.
    duplicated.append(good().mid(tensors, good().size() - tensors));  // every tensor twice

    // Header field n sits at 4 + n * 4: layers at byte 20, text state at 28, weight type at 44. A
    // tensor record starts with its dimension count, name length and type at +0, +4 and +8, then
    // one 32-bit extent per dimension, then the name.
    const std::vector<std::pair<const char*, QByteArray>> cases {
        {"empty", QByteArray()},
        {"cut in the header", good().left(20)},
        {"cut in the mel filters", good().left(100)},
        {"cut in the vocabulary", good().left(tensors - 3)},
        {"no tensors", good().left(tensors)},  // whisper.cpp would load this with garbage weights
        {"cut in a tensor record", good().left(tensors + 6)},
        {"cut in the last tensor", good().left(good().size() - 1)},
        {"trailing bytes", good() + QByteArray(7, '\0')},
        {"bad magic", patched(good(), 0, 0x12345678)},
        {"text state differs", patched(good(), 4 + 6 * 4, 2)},
        {"negative layers", patched(good(), 4 + 4 * 4, -1)},
        {"unknown weight type", patched(good(), 4 + 10 * 4, 5)},
        {"all F32", generated(allF32)},
        {"no space token", generated(noSpace)},
        {"unnamed languages", generated(tooManyLanguages)},
        {"five dimensions", patched(good(), tensors, 5)},
        {"huge tensor name", patched(good(), tensors + 4, 1 << 30)},
        {"unknown tensor type", patched(good(), tensors + 8, 99)},
        {"F16 where F32 belongs", patched(good(), tensors + 8, 1)},
        {"unknown tensor name", [&] {
             QByteArray b = good();
             // With two dimensions the name starts 12 + 2 * 4 = 20 bytes into the record.
             b[tensors + 12 + 2 * 4] = 'X';  // first letter of a two-dimensional tensor's name
             return b;
         }()},
        {"tensors twice", duplicated},
    };
    for (const auto& [what, bytes] : cases) {
        try {
            WhisperModelFile::validate(write(bytes));
            // Not fatal, so the remaining cases still run; the label tells which one failed.
            ADD_FAILURE() << what << ": accepted";
        } catch (const SpeechEngineError& e) {
            EXPECT_EQ(e.code(), SpeechEngineError::Code::modelDamaged) << what;
            EXPECT_FALSE(e.detail().isEmpty()) << what;
        }
    }
}

TEST_F(WhisperModelFileTest, MissingFileIsAFileError)
{
    try {
        WhisperModelFile::validate(dir.filePath(QStringLiteral("absent.bin")));
        FAIL() << "accepted";
    } catch (const FileError& e) {
        // An absent file must stay distinguishable from a damaged one, which is reported as
        // SpeechEngineError.
        EXPECT_EQ(e.code(), FileError::Code::notFound);
    }
}
