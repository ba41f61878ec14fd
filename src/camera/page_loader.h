#pragma once
// A page loader: loads a URL in the background and reports the loaded
// document's text when it is done. The station sends its camera requests
// that are page loads (recording on/off, recorder search, clock) through one
// of these; only the search reads the text.
//
// - load() returns at once; a new load replaces one still running, whose
//   completion is then never reported.
// - documentComplete comes exactly once per load that was not replaced, on
//   the thread of the loader, never inside load(): for "about:blank" (empty
//   text), for a page, and for a failed load (the error page's text if the
//   server sent one, else empty).
// - A load is a plain GET: HTTP/1.0 with its Host line and no other header,
//   since a camera's small server may refuse what it does not know. A URL
//   with an empty port ("http://host:/...") fails without a request, as
//   "host:" would otherwise mean port 80. No redirect is followed.
// - A server that stops sending makes the load fail after the transfer
//   time-out (30 s unless set).
// - The transfer runs on the loader's own thread, so a request goes out
//   while the UI thread sleeps (the clock calibration's fixed waits).

#include <QObject>
#include <QString>

class QThread;
class PageTransfer;

class PageLoader : public QObject {
    Q_OBJECT
public:
    explicit PageLoader(QObject *parent = nullptr);
    ~PageLoader() override;

    void load(const QString &url);
    bool isLoading() const { return loading; }
    // Milliseconds without data after which a load fails.
    void setTransferTimeout(int ms) { timeoutMs = ms; }

signals:
    void documentComplete(const QString &url, const QString &text);

private:
    // The end of the load of generation gen, from the event loop.
    void finish(quint64 gen, const QString &text);

    QThread *thread;
    PageTransfer *transfer; // lives on thread
    QString url;
    quint64 generation = 0;
    int timeoutMs = 30000;
    bool loading = false;
};
