#pragma once
#include "core/LifetimeGuard.h"
#include "core/SerialWorker.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QUuid>

namespace kestu {

// Small pictures of the screenshots in the transcript, one per line id. The shown size comes
// from the JPEG header alone (the picture fitted into 240×160, never enlarged); the picture is
// decoded once, at that size, on a worker thread, and kept as a pixmap.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr QSize maximumSize {240, 160};

    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The size the line's picture shows at; empty when the bytes are no picture.
    QSize displaySize(const QUuid& id, const QByteArray& jpeg);
    // The picture, or a null pixmap while it is being decoded (asking starts the decoding)
    // or when it could not be decoded.
    QPixmap pixmap(const QUuid& id, const QByteArray& jpeg);

    void forget(const QUuid& id);
    void clear();

    // The fitted size of a picture of `size`.
    static QSize fitted(QSize size);

Q_SIGNALS:
    // A decoding ended: the pixmap is ready, or the picture turned out unreadable (its display
    // size is then empty).
    void decoded(const QUuid& id);

private:
    enum class State { sized, decoding, ready, failed };
    struct Entry {
        QSize size;
        QPixmap pixmap;
        State state = State::sized;
    };
    Entry& entry(const QUuid& id, const QByteArray& jpeg);
    QCoro::Task<void> decode(QUuid id, QByteArray jpeg, QSize size);

    QHash<QUuid, Entry> m_entries;
    SerialWorker m_worker {QStringLiteral("transcript thumbnails")};
    LifetimeGuard m_lifetime;
};

} // namespace kestu
