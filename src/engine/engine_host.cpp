#include "engine/engine_host.h"

#include "engine/engine_host_io.h"
#include "engine/engine_host_protocol.h"
#include "engine/program_facts.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMutex>

namespace {

struct HostRegistry {
    QMutex mutex;
    QHash<QString, std::weak_ptr<EngineHost>> hosts;
    // The host of the launcher in use stays warm between batches and listings.
    std::shared_ptr<EngineHost> warm;
    bool closed = false;
    bool post_routine_added = false;
};

HostRegistry& host_registry()
{
    static HostRegistry registry;
    return registry;
}

void end_all_hosts()
{
    EngineHost::end_all();
}

} // namespace

std::shared_ptr<EngineHost> EngineHost::shared(const QString& launcher, const QString& interpreter,
                                               const QString& helper_script)
{
    HostRegistry& registry = host_registry();
    QMutexLocker lock(&registry.mutex);
    if (!registry.post_routine_added && QCoreApplication::instance()) {
        // Ended while the application still exists, before static objects go.
        qAddPostRoutine(end_all_hosts);
        registry.post_routine_added = true;
    }
    if (registry.closed) {
        // The program is closing: a host that never starts a helper.
        auto host = std::make_shared<EngineHost>(launcher, interpreter, helper_script);
        host->io_->on_thread(
            [io = host->io_.get()] { io->end(QStringLiteral("%1 was ended").arg(helper_name())); });
        return host;
    }
    // A launcher replaced while the program runs (an update) gets a host of its own.
    const QString key = QStringLiteral("%1\n%2\n%3").arg(file_identity(launcher), interpreter, helper_script);
    std::shared_ptr<EngineHost> host = registry.hosts.value(key).lock();
    if (!host) {
        host = std::make_shared<EngineHost>(launcher, interpreter, helper_script);
        registry.hosts.insert(key, host);
    }
    registry.warm = host;
    return host;
}

void EngineHost::end_all(Afterwards afterwards)
{
    HostRegistry& registry = host_registry();
    QList<std::shared_ptr<EngineHost>> hosts;
    {
        QMutexLocker lock(&registry.mutex);
        for (const std::weak_ptr<EngineHost>& weak : std::as_const(registry.hosts)) {
            if (std::shared_ptr<EngineHost> host = weak.lock())
                hosts.append(host);
        }
        registry.hosts.clear();
        registry.warm.reset();
        registry.closed = afterwards == Afterwards::Closed;
    }
    for (const std::shared_ptr<EngineHost>& host : hosts)
        host->io_->on_thread(
            [io = host->io_.get()] { io->end(QStringLiteral("%1 was ended").arg(helper_name())); });
}

void EngineHost::reopen()
{
    HostRegistry& registry = host_registry();
    QMutexLocker lock(&registry.mutex);
    registry.closed = false;
}

void EngineHost::set_hello_time_limit(std::chrono::milliseconds limit)
{
    EngineHostIo::hello_limit_ms = limit.count();
}

void EngineHost::set_answer_time_limit(std::chrono::milliseconds limit)
{
    EngineHostIo::answer_limit_ms = limit.count();
}

EngineHost::EngineHost(QString launcher, QString interpreter, QString helper_script)
    : io_(std::make_unique<EngineHostIo>(std::move(launcher), std::move(interpreter),
                                         std::move(helper_script)))
{}

EngineHost::~EngineHost() = default;

void EngineHost::start()
{
    io_->on_thread([io = io_.get()] { io->start(); });
}

Result<void> EngineHost::ready()
{
    QFuture<Result<void>> started;
    io_->on_thread([io = io_.get(), &started] { started = io->start(); });
    return started.result();
}

QString EngineHost::unavailable() const
{
    return io_->unavailable_reason();
}

QString EngineHost::version() const
{
    return io_->version();
}

EngineHost::Call EngineHost::send(QJsonObject request)
{
    Call call;
    io_->on_thread([io = io_.get(), &call, &request] { call = io->send(std::move(request)); });
    return call;
}

void EngineHost::end_helper_of(const Call& call)
{
    if (call.helper_ != 0)
        io_->on_thread([io = io_.get(), helper = call.helper_] { io->end_helper(helper); });
}
