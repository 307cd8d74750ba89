#pragma once
// Reads and presses what a running program shows, from outside, over the accessibility bus
// (AT-SPI), the way assistive technology does. Events and replies arrive through GLib's main
// context, which Qt's event loop turns in this process.
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

typedef struct _AtspiAccessible AtspiAccessible;

namespace kestu::e2e {

// One node of another program's accessibility tree; a null node when nothing was found.
class Accessible {
public:
    Accessible() = default;
    explicit Accessible(AtspiAccessible* node);   // takes over one reference
    Accessible(const Accessible& other);
    Accessible& operator=(const Accessible& other);
    ~Accessible();

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }

    QString name() const;
    QString role() const;                 // AT-SPI role name, e.g. "push button", "label"
    QString text() const;                 // the text interface's content, else the name
    bool showing() const;
    bool enabled() const;
    bool checked() const;
    bool focused() const;
    QList<Accessible> children() const;
    // One child at a time: cheaper than children() for a long list read while it grows.
    int childCount() const;
    Accessible child(int index) const;
    // Where the node is on the screen (X root coordinates); empty when unknown.
    QRect extents() const;
    Accessible parent() const;
    // The process of the node's application; 0 when unknown.
    qint64 processId() const;

    // Runs the node's "Press" (or "press", "click", "Toggle") action; true when one ran. The
    // program acts on it a little later: poll for the outcome.
    bool press() const;
    bool setText(const QString& text) const;

    // Depth-first, this node first; hidden subtrees are skipped unless `includeHidden`.
    Accessible find(const std::function<bool(const Accessible&)>& match, bool includeHidden = false) const;
    QList<Accessible> findAll(const std::function<bool(const Accessible&)>& match, bool includeHidden = false) const;
    Accessible findByName(const QString& role, const QString& name) const;
    Accessible findByNameStart(const QString& role, const QString& prefix) const;

private:
    AtspiAccessible* m_node = nullptr;
};

class AccessibleTree {
public:
    // Connects to the accessibility bus of the session bus in the environment and starts
    // watching for popup windows (they never appear among an application's children). Create
    // it before the program starts: listeners registered while it starts are lost. One per
    // process, for the life of the process: the library connects once, and never again once
    // that bus has gone.
    AccessibleTree();
    ~AccessibleTree();

    // The application of that name (case-insensitive) on the desktop, or null; with a `pid`,
    // only that process's (the registry tells of an ended one a moment after it ended).
    Accessible application(const QString& name, qint64 pid = 0) const;
    // A showing top-level window of the application with that exact name, or null.
    Accessible window(const QString& appName, const QString& windowName, qint64 pid = 0) const;
    // Popup windows seen showing since the last clear, newest last; only those still showing.
    // Clear it when a program ends: the last state told of its popups stays.
    QList<Accessible> popups() const;
    void clearPopups();

private:
    struct Listener;
    Listener* m_listener;
};

} // namespace kestu::e2e
