#include "camera/page_loader.h"

#include "camera/document_text.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

PageLoader::PageLoader(QObject *parent) : QObject(parent), manager(new QNetworkAccessManager(this))
{
    // The camera is on the local network; a system proxy would only get in the way.
    manager->setProxy(QNetworkProxy::NoProxy);
}

PageLoader::~PageLoader()
{
    dropReply();
}

void PageLoader::dropReply()
{
    if (!current)
        return;
    QNetworkReply *r = current;
    current = nullptr;
    // abort() emits finished inside the call: disconnect first.
    r->disconnect(this);
    r->abort();
    r->deleteLater();
}

void PageLoader::load(const QString &url)
{
    const quint64 gen = ++generation;
    dropReply();
    loading = true;

    if (url == QLatin1String("about:blank")) {
        QMetaObject::invokeMethod(
            this,
            [this, gen, url] {
                if (gen != generation)
                    return;
                loading = false;
                emit documentComplete(url, QString());
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = manager->get(request);
    current = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, url, gen] { finish(reply, url, gen); });
    if (reply->isFinished()) {
        // Finished before we listened: report it from the event loop all the same.
        QMetaObject::invokeMethod(
            this, [this, reply, url, gen] { finish(reply, url, gen); }, Qt::QueuedConnection);
    }
}

void PageLoader::finish(QNetworkReply *reply, const QString &url, quint64 gen)
{
    if (gen != generation || reply != current)
        return; // replaced: already scheduled for deletion
    current = nullptr;
    loading = false;
    reply->disconnect(this);
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    reply->deleteLater();
    emit documentComplete(url, documentText(body, type));
}
