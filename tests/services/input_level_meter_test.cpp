// The live level screens show: its scale, how fast it follows the signal,
// and the silence hint after 3 seconds at the floor.

#include "services/input_level_meter.h"

#include <QSignalSpy>
#include <QTest>
#include <deque>

using namespace std::chrono_literals;

/// A meter read by hand, with a clock the test moves by one timer interval per reading.
struct DrivenMeter {
    std::chrono::steady_clock::time_point now{};
    std::deque<float> peaks;
    InputLevelMeter meter{nullptr, [this] {
                              return now;
                          }};

    DrivenMeter() {
        meter.start([this] {
            if (peaks.empty()) {
                return 0.0F;
            }
            const float peak = peaks.front();
            peaks.pop_front();
            return peak;
        });
    }

    /// One timer tick that hears @p peak.
    void tick(float peak) {
        now += InputLevelMeter::kInterval;
        peaks.push_back(peak);
        meter.sample();
    }
};

class InputLevelMeterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scale_data() {
        QTest::addColumn<float>("peak");
        QTest::addColumn<double>("level");
        QTest::newRow("nothing") << 0.0F << 0.0;
        QTest::newRow("-60 dBFS and below") << 0.0005F << 0.0;
        QTest::newRow("-20 dBFS") << 0.1F << 2.0 / 3.0;
        QTest::newRow("full scale") << 1.0F << 1.0;
    }
    void scale() {
        QFETCH(float, peak);
        QFETCH(double, level);
        QVERIFY(std::abs(InputLevelMeter::displayLevel(peak) - level) < 0.001);
    }

    void followsTheSignal() {
        DrivenMeter driven;
        driven.tick(0);
        QCOMPARE(driven.meter.level(), 0.0);

        // Speech shows at the very next reading, one interval (well under 100 ms) later.
        driven.tick(0.3F);
        QVERIFY(driven.meter.level() > 0.8);
        QCOMPARE(driven.meter.peak(), 0.3F);

        // Quiet again: it falls away over a few readings instead of jumping, and ends at 0.
        const double loud = driven.meter.level();
        driven.tick(0);
        QVERIFY(driven.meter.level() < loud && driven.meter.level() > loud / 2);
        for (int i = 0; i < 40; ++i) {
            driven.tick(0);
        }
        QCOMPARE(driven.meter.level(), 0.0);
        QCOMPARE(driven.meter.peak(), 0.3F);

        // A new start forgets the previous run, and what was captured before it.
        bool stale = true;
        driven.meter.start([&stale] { return std::exchange(stale, false) ? 0.9F : 0.0F; });
        QCOMPARE(driven.meter.peak(), 0.0F);
        driven.meter.sample();
        QCOMPARE(driven.meter.level(), 0.0);
    }

    void silenceHintAfterThreeSeconds() {
        DrivenMeter driven;
        QSignalSpy silentChanged(&driven.meter, &InputLevelMeter::silentChanged);
        // Room noise below the floor counts as nothing heard.
        while (driven.now + InputLevelMeter::kInterval < std::chrono::steady_clock::time_point{} + 3s) {
            driven.tick(0.001F);
        }
        QVERIFY(!driven.meter.silent());
        driven.tick(0.001F);
        QVERIFY(driven.meter.silent());
        QCOMPARE(silentChanged.count(), 1);

        // The first sound clears it, and the count starts again.
        driven.tick(0.02F);
        QVERIFY(!driven.meter.silent());
        driven.tick(0);
        QVERIFY(!driven.meter.silent());

        // Stopping clears both.
        driven.now += 5s;
        driven.tick(0);
        QVERIFY(driven.meter.silent());
        driven.meter.stop();
        QVERIFY(!driven.meter.silent());
        QCOMPARE(driven.meter.level(), 0.0);
    }
};

QTEST_GUILESS_MAIN(InputLevelMeterTest)
#include "input_level_meter_test.moc"
