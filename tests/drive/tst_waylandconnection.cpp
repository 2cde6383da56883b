// The harness's Wayland connection against a compositor that lacks what it
// needs: a minimal server in this process, offering a seat, an output with
// its mode and shared memory, and only the protocols a row asks for. The
// connection must refuse it, naming the protocol; sway offers them all
// (tests/drive/tst_wayland.cpp). And against one that never answers, which
// it must give up on.

#include "waylandconnection.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-server.h>

namespace {

void bindSeat(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource_create(client, &wl_seat_interface, int(version), id);
}

void bindOutput(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *output = wl_resource_create(client, &wl_output_interface, int(version), id);
    wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, 640, 480, 60000);
}

// A server of nothing but globals, served from a thread of its own while the
// test connects.
class MinimalCompositor
{
public:
    explicit MinimalCompositor(bool withOutput)
        : display(wl_display_create())
    {
        wl_display_init_shm(display);
        wl_global_create(display, &wl_seat_interface, 1, nullptr, bindSeat);
        if (withOutput)
            wl_global_create(display, &wl_output_interface, 1, nullptr, bindOutput);
    }
    ~MinimalCompositor()
    {
        stopping = true;
        if (serving.joinable())
            serving.join();
        wl_display_destroy(display);
    }
    MinimalCompositor(const MinimalCompositor &) = delete;
    MinimalCompositor &operator=(const MinimalCompositor &) = delete;

    bool listen(const QString &socketPath)
    {
        if (wl_display_add_socket(display, qPrintable(socketPath)) != 0)
            return false;
        serving = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(display);
            while (!stopping) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display);
            }
        });
        return true;
    }

private:
    wl_display *display;
    std::thread serving;
    std::atomic<bool> stopping{false};
};

} // namespace

class TestWaylandConnection : public QObject
{
    Q_OBJECT

private slots:
    void refusesACompositorWithoutWhatItNeeds_data();
    void refusesACompositorWithoutWhatItNeeds();
    void givesUpOnACompositorThatDoesNotAnswer();
};

void TestWaylandConnection::refusesACompositorWithoutWhatItNeeds_data()
{
    QTest::addColumn<bool>("withOutput");
    QTest::addColumn<QString>("message");

    QTest::newRow("no output") << false << "the compositor does not offer wl_output with a mode";
    QTest::newRow("no virtual keyboard") << true << "the compositor does not offer zwp_virtual_keyboard_manager_v1";
}

void TestWaylandConnection::refusesACompositorWithoutWhatItNeeds()
{
    QFETCH(bool, withOutput);
    QFETCH(QString, message);

    const QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString socket = directory.filePath(QStringLiteral("wayland-test"));
    MinimalCompositor compositor(withOutput);
    QVERIFY(compositor.listen(socket));
    QString error;
    const std::unique_ptr<drive::wayland::WaylandConnection> connection = drive::wayland::WaylandConnection::open(socket, &error);
    QVERIFY(!connection);
    QCOMPARE(error, message);
}

// A socket that takes connections into its backlog and never reads them: a
// compositor hung in its event loop.
void TestWaylandConnection::givesUpOnACompositorThatDoesNotAnswer()
{
    const QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QByteArray socketPath = QFile::encodeName(directory.filePath(QStringLiteral("wayland-hung")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listening >= 0);
    const bool bound = bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && listen(listening, 4) == 0;
    QString error;
    const std::unique_ptr<drive::wayland::WaylandConnection> connection =
        bound ? drive::wayland::WaylandConnection::open(QString::fromLocal8Bit(socketPath), &error) : nullptr;
    close(listening);
    QVERIFY(bound);
    QVERIFY(!connection);
    QVERIFY2(error.startsWith(QLatin1String("the compositor did not answer within")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestWaylandConnection)

#include "tst_waylandconnection.moc"
