/*
 * Downloads one address into a sink while hashing, counting and limiting what comes.
 * Fetcher::fetch() makes a Transfer, whose run() sends one request per redirect and waits in a
 * local event loop for each answer. Signal handlers running in that loop pass on the body and
 * abort the reply when a limit is broken, noting the reason in the Exchange. Errors are thrown
 * only after the loop has ended, by end_if_cut_off() and then check_answer(), so no exception
 * passes through Qt's signal delivery.
 */
#include "engine/update/release_fetch.h"

#include "engine/readable_text.h"
#include "engine/update/fetch_failures.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslError>
#include <memory>

namespace {

// One request of a download and what its answer came to.
struct Exchange {
    std::unique_ptr<QNetworkReply> reply;
    QString failure; // the first reason it was cut off
    QString certificate_error;
    bool too_slow = false;
    bool body = false; // a 2xx answer, whose body is the file

    // Aborting makes the reply finish, which ends the loop in wait_for(). More handlers may run on
    // the way, so a later reason does not overwrite the first.
    void cut_off(const QString& why)
    {
        if (failure.isEmpty())
            failure = why;
        reply->abort();
    }
};

// One download, from its first request to the end of its last redirect.
class Transfer {
public:
    Transfer(const UpdateContext& context, const QUrl& url, QIODevice& sink, const SizeCap& cap,
             bool show_progress)
        : context_(context), sink_(sink), cap_(cap), show_progress_(show_progress), redirects_(url),
          pace_(context.options.download_grace, context.options.rate_floor)
    {
        result_.url = url;
        // The timer runs for the whole transfer, and wait_for() uses its ticks to notice a stop
        // within about 100 ms even when no data comes.
        stop_poll_.start(100);
    }

    FetchedFile run(QNetworkAccessManager& network);

private:
    Exchange request(QNetworkAccessManager& network) const;
    void wait_for(Exchange& exchange);
    void headers_came(Exchange& exchange);
    void data_came(Exchange& exchange);
    void report_progress();
    void end_if_cut_off(const Exchange& exchange) const;
    void check_answer(const Exchange& exchange, int status) const;

    const UpdateContext& context_;
    QIODevice& sink_;
    // A reference, although callers pass a temporary SizeCap: that lives until fetch() returns,
    // and so outlives the Transfer.
    const SizeCap& cap_;
    const bool show_progress_;
    Redirects redirects_;
    PaceLimit pace_;
    QTimer stop_poll_;
    QElapsedTimer shown_;
    QCryptographicHash digest_{QCryptographicHash::Sha256};
    FetchedFile result_;
};

// Loops until an answer is not a redirect, then returns or throws. Size and digest are kept across
// the rounds, which is right because data_came() ignores the body of a redirect.
FetchedFile Transfer::run(QNetworkAccessManager& network)
{
    for (bool first = true;; first = false) {
        Exchange exchange = request(network);
        // Armed for the first request only, so that a chain of redirects shares one start deadline
        // instead of getting a new one at each step.
        if (first)
            pace_.arm(0);
        wait_for(exchange);
        end_if_cut_off(exchange);
        const QNetworkReply& reply = *exchange.reply;
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 3xx answer without a Location goes on to check_answer(), which reports it as an HTTP
        // error.
        if (status >= 300 && status < 400 && reply.hasRawHeader("Location")) {
            result_.url = redirects_.follow(result_.url, reply.rawHeader("Location"));
            continue;
        }
        check_answer(exchange, status);
        result_.checksum = digest_.result().toHex();
        return result_;
    }
}

Exchange Transfer::request(QNetworkAccessManager& network) const
{
    QNetworkRequest request(result_.url);
    // Qt must not follow redirects itself, because run() passes each one through redirects_.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(idle_timeout_ms);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("pellivant-update-engine"));
    Exchange exchange;
    exchange.reply.reset(network.get(request));
    return exchange;
}

// Runs an event loop until the answer is complete, or cut off by a limit or by stop().
void Transfer::wait_for(Exchange& exchange)
{
    // The handlers hold the exchange by reference, so it must stay where it is until this returns.
    // Using the loop as their context disconnects them when it goes out of scope.
    QNetworkReply* reply = exchange.reply.get();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&pace_.timer(), &QTimer::timeout, &loop, [&] {
        exchange.too_slow = true;
        reply->abort();
    });
    QObject::connect(&stop_poll_, &QTimer::timeout, &loop, [&] {
        if (context_.update.stopped())
            reply->abort();
    });
    // The errors are only noted, not ignored, so the connection still fails. check_answer() hands
    // the text to connection_failure().
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        if (!errors.isEmpty())
            exchange.certificate_error = errors.first().errorString();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { headers_came(exchange); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] { data_came(exchange); });
    // A reply that has already finished would not emit finished() again, and the loop would not
    // end.
    if (!reply->isFinished())
        loop.exec();
}

void Transfer::headers_came(Exchange& exchange)
{
    const int status = exchange.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Decides whether data_came() takes the bytes: the page sent with an error or a redirect must
    // reach neither the sink nor the digest.
    exchange.body = status >= 200 && status < 300;
    if (!exchange.body)
        return;
    const QVariant length = exchange.reply->header(QNetworkRequest::ContentLengthHeader);
    result_.length = length.isValid() ? length.toLongLong() : -1;
    // Refuses by the announced length before any of the body is stored; data_came() applies the
    // cap again to what really comes.
    if (const std::optional<QString> refused = cap_.refuse_length(result_.url, result_.length))
        exchange.cut_off(*refused);
}

void Transfer::data_came(Exchange& exchange)
{
    if (!exchange.body)
        return;
    const QByteArray chunk = exchange.reply->readAll();
    // Counted before it is hashed or written, so a chunk that goes over the cap does not reach the
    // sink.
    result_.size += chunk.size();
    if (const std::optional<QString> refused = cap_.refuse_received(result_.url, result_.size)) {
        exchange.cut_off(*refused);
        return;
    }
    digest_.addData(chunk);
    if (sink_.write(chunk) != chunk.size()) {
        exchange.cut_off(QStringLiteral("Cannot write the download (%1)").arg(sink_.errorString()));
        return;
    }
    // Arms the limit again with the bytes so far, so the time allowed follows the progress made.
    pace_.arm(result_.size);
    report_progress();
}

// At most four times a second.
void Transfer::report_progress()
{
    // The clock is not valid before the first report, so the first chunk is shown at once. With
    // chunks at 0, 100 and 251 ms, the first and third are reported.
    if (!show_progress_ || (shown_.isValid() && shown_.elapsed() <= 250))
        return;
    shown_.start();
    const QString total =
        result_.length >= 0 ? QStringLiteral(" of ") + size_text(result_.length) : QString();
    emit context_.update.progress(
        QStringLiteral("Downloading %1: %2%3").arg(result_.url.toString(), size_text(result_.size), total),
        result_.size, result_.length);
}

void Transfer::end_if_cut_off(const Exchange& exchange) const
{
    // Asked first, because a stop also aborts the reply and would otherwise be reported as a
    // failed connection.
    if (context_.update.stopped())
        throw UpdateStopped{};
    if (exchange.too_slow)
        throw UpdateError{pace_.too_slow(result_.url, result_.size)};
    if (!exchange.failure.isEmpty())
        throw UpdateError{exchange.failure};
}

// An answer that is not the whole file: an HTTP error, a failed connection, a body cut short.
void Transfer::check_answer(const Exchange& exchange, int status) const
{
    const QNetworkReply& reply = *exchange.reply;
    // Status 0 means that no HTTP answer came, which is left to the connection error below.
    if (status != 0 && !exchange.body) {
        const QString phrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        throw UpdateError{QStringLiteral("%1 answered \"%2 %3\" for %4")
                              .arg(host_of(result_.url))
                              .arg(status)
                              .arg(quoted(phrase, 40), result_.url.toString())};
    }
    if (reply.error() != QNetworkReply::NoError) {
        if (exchange.body) {
            throw UpdateError{broke_off(result_.url, result_.size, result_.length,
                                        reply.error() == QNetworkReply::RemoteHostClosedError
                                            ? QStringLiteral("the server ended it")
                                            : quoted(reply.errorString()))};
        }
        throw UpdateError{connection_failure(result_.url, reply, exchange.certificate_error)};
    }
    // Catches a short body that Qt did not report as an error: 2,000 bytes of an announced 3,000
    // end here. With no length named (-1) there is nothing to compare.
    if (result_.length >= 0 && result_.size != result_.length)
        throw UpdateError{
            broke_off(result_.url, result_.size, result_.length, QStringLiteral("the server ended it"))};
}

} // namespace

Fetcher::Fetcher(const UpdateContext& context) : context_(context) {}

FetchedFile Fetcher::fetch(const QUrl& url, QIODevice& sink, const SizeCap& cap, bool show_progress)
{
    // A new Transfer for each call starts count, digest and deadline afresh, while network_ is
    // shared between calls.
    Transfer transfer(context_, url, sink, cap, show_progress);
    return transfer.run(network_);
}

void use_system_network_settings()
{
    // A static initializer runs once, so repeated calls set the proxy factory a single time.
    static const bool proxies = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    Q_UNUSED(proxies);
    if (const QString certificates = qEnvironmentVariable("SSL_CERT_FILE"); !certificates.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Adds to the certificates already in the default configuration instead of replacing them.
        configuration.addCaCertificates(certificates, QSsl::Pem);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
}
