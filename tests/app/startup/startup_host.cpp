// Runs the application's start offscreen with an in-memory store and recording
// fakes, and prints one line for each thing they receive, so that tests run it as a
// separate process (two of them for the single-instance tests):
//   store <read|write|delete> <key>       a call of secure storage (never a value)
//   audio-backend listening=<0|1>         step 7, and whether the instance port is bound then
//   window <call>                         a call of the window host
//   shell updating=<0|1> available=<0|1> link=<uri|none> deep-link=<text|none>
//   update-status updating=<0|1> available=<0|1>   a later change of the update result
//   home link=<uri> scheme=<scheme|none>  a link handed to the home screen
//   exit <code>                           the start ended the process
//   main failed: <error>                  the start failed before the shell (exit 3)
// Its own environment: CALVORO_HOST_STORE, a JSON object of stored pairs to start
// with; CALVORO_HOST_HOME=0, no home screen mounted (links are dropped).
#include "app/managers/storage/storage_keys.h"
#include "app/service_registry.h"
#include "app/services/single_instance/single_instance.h"
#include "app/services/update/update_status.h"
#include "app/startup/startup.h"
#include "base/timer_service.h"
#include "support/fake_window_host.h"
#include "support/free_port.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

using namespace calvoro;

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

class PrintingStore final : public testing::MemorySecureStore {
public:
    QCoro::Task<StoreResult> read(const QString& key) override {
        say(QStringLiteral("store read ") + key);
        return MemorySecureStore::read(key);
    }
    QCoro::Task<StoreResult> write(const QString& key, const QString& value) override {
        say(QStringLiteral("store write ") + key);
        return MemorySecureStore::write(key, value);
    }
    QCoro::Task<StoreResult> remove(const QString& key) override {
        say(QStringLiteral("store delete ") + key);
        return MemorySecureStore::remove(key);
    }
};

// The fake host's calls, printed as they come.
class PrintingWindowHost final : public WindowHost {
public:
    void allowShowing() override {
        call([&] { fake.allowShowing(); });
    }
    bool isReadyToShow() const override { return fake.isReadyToShow(); }
    void show() override {
        call([&] { fake.show(); });
    }
    void hide() override {
        call([&] { fake.hide(); });
    }
    void raiseAndActivate() override {
        call([&] { fake.raiseAndActivate(); });
    }
    void minimize() override {
        call([&] { fake.minimize(); });
    }
    void restore() override {
        call([&] { fake.restore(); });
    }
    void toggleMaximized() override {
        call([&] { fake.toggleMaximized(); });
    }
    void setAlwaysOnTop(bool onTop) override {
        call([&] { fake.setAlwaysOnTop(onTop); });
    }
    bool isVisible() const override { return fake.isVisible(); }
    bool isMinimized() const override { return fake.isMinimized(); }
    bool isMaximized() const override { return fake.isMaximized(); }
    bool isAlwaysOnTop() const override { return fake.isAlwaysOnTop(); }
    QSize size() const override { return fake.size(); }
    void resize(const QSize& size) override {
        call([&] { fake.resize(size); });
    }
    QSize minimumSize() const override { return fake.minimumSize(); }
    void setMinimumSize(const QSize& size) override {
        call([&] { fake.setMinimumSize(size); });
    }
    QSize maximumSize() const override { return fake.maximumSize(); }
    void setMaximumSize(const QSize& size) override {
        call([&] { fake.setMaximumSize(size); });
    }
    void center() override {
        call([&] { fake.center(); });
    }
    void startSystemMove() override {
        call([&] { fake.startSystemMove(); });
    }
    void close() override {
        call([&] { fake.close(); });
    }
    void setCloseRequestHandler(QObject* owner, std::function<void()> handler) override {
        fake.setCloseRequestHandler(owner, std::move(handler));
    }

    testing::FakeWindowHost fake;

private:
    template <class F> void call(F&& f) {
        const qsizetype before = fake.calls.size();
        f();
        for (qsizetype i = before; i < fake.calls.size(); ++i)
            say(QStringLiteral("window ") + fake.calls.at(i));
    }
};

class PrintingProcess final : public ProcessControl {
public:
    void exit(int code) override {
        say(QStringLiteral("exit %1").arg(code));
        QCoreApplication::exit(code);
    }
};

// What home does with a handed-over link, printed.
void printLink(const QUrl& link) {
    say(QStringLiteral("home link=%1 scheme=%2")
            .arg(link.toString(), link.scheme().isEmpty() ? QStringLiteral("none") : link.scheme()));
}

QCoro::Task<> start(QStringList arguments, StartupContext& context) {
    try {
        auto running = calvoro::main(std::move(arguments), context);
        co_await std::move(running);
    } catch (const std::exception& error) {
        say(QStringLiteral("main failed: ") + QString::fromUtf8(error.what()));
        QCoreApplication::exit(3);
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList arguments = application.arguments();
    arguments.removeFirst();

    PrintingStore store;
    if (const QByteArray path = qgetenv("CALVORO_HOST_STORE"); !path.isEmpty()) {
        QFile file(QString::fromLocal8Bit(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject pairs = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = pairs.begin(); it != pairs.end(); ++it)
                store.entries.insert(it.key(), it.value().toString());
        }
    }
    PrintingWindowHost window;
    PrintingProcess process;
    testing::RecordingUiBridge ui;
    ui.navigatorMounted = false;
    QtTimerService timers;
    const bool withHome = qgetenv("CALVORO_HOST_HOME") != "0";

    StartupContext context{window, process, ui, timers, store, {}};
    context.buildShell = [&](const UpdateResult& update, const std::optional<QUrl>& link) {
        const auto deepLink = store.entries.find(storage_keys::kCallDeepLink);
        say(QStringLiteral("shell updating=%1 available=%2 link=%3 deep-link=%4")
                .arg(flag(update.updating), flag(update.available),
                     link ? link->toString() : QStringLiteral("none"),
                     deepLink != store.entries.end() ? *deepLink : QStringLiteral("none")));
        ui.navigatorMounted = true;
        // Home listens to the server's links while it is shown.
        if (auto* links = ServiceRegistry::instance().find<SingleInstance>(); links && withHome)
            QObject::connect(links, &SingleInstance::linkReceived, links, &printLink);
        if (auto* status = ServiceRegistry::instance().find<UpdateStatus>())
            QObject::connect(status, &UpdateStatus::changed, status, [status] {
                say(QStringLiteral("update-status updating=%1 available=%2")
                        .arg(flag(status->result().updating), flag(status->result().available)));
            });
    };
    const quint16 port = quint16(qEnvironmentVariableIntValue("CALVORO_INSTANCE_PORT"));
    context.initAudioBackend = [port] {
        say(QStringLiteral("audio-backend listening=%1")
                .arg(flag(port && testing::isTcpPortListening(port))));
    };

    // Started from the event loop, so an early exit reaches it.
    std::optional<QCoro::Task<>> running;
    QTimer::singleShot(0, &application, [&] { running.emplace(start(arguments, context)); });
    const int code = application.exec();
    ServiceRegistry::instance().clear();
    return code;
}
