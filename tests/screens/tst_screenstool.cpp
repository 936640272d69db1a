#include <algorithm>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The screens tool is how reviewers look at what users meet: it must render every state it knows into
// its own PNG file, and all of them onto the contact sheet.
class ScreensToolTest : public QObject
{
    Q_OBJECT

private slots:
    void writesEveryStateAndTheSheet()
    {
        const QString tool = qEnvironmentVariable("BRELTA_SCREENS");
        QVERIFY2(!tool.isEmpty(), "BRELTA_SCREENS is not set");

        QProcess list;
        list.start(tool, {"--list"});
        QVERIFY(list.waitForFinished(30000));
        QCOMPARE(list.exitCode(), 0);
        const QStringList states = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Each group of screens the tool knows shows up in the list.
        for (const char *prefix : {"onboarding-", "signin-", "main-", "popover-", "card-", "panel-", "settings-"}) {
            QVERIFY2(std::any_of(states.begin(), states.end(),
                                 [prefix](const QString &state) { return state.startsWith(prefix); }),
                     prefix);
        }

        QTemporaryDir out;
        QProcess render;
        render.start(tool, {"--out", out.path()});
        QVERIFY(render.waitForFinished(300000));
        QVERIFY2(render.exitStatus() == QProcess::NormalExit && render.exitCode() == 0,
                 render.readAllStandardError().constData());

        qint64 sheetArea = 0;
        for (const QString &state : states) {
            const QImage image(QDir(out.path()).filePath(state + ".png"));
            QVERIFY2(!image.isNull(), qPrintable(state));
            QVERIFY2(image.width() >= 50 && image.height() >= 40, qPrintable(state));
            sheetArea += qint64(image.width()) * image.height();
        }
        const QImage sheet(QDir(out.path()).filePath("sheet.png"));
        QVERIFY(!sheet.isNull());
        QVERIFY(qint64(sheet.width()) * sheet.height() > sheetArea);
    }

    void everyTextAndControlShowsWhole_data()
    {
        QTest::addColumn<QString>("only");
        QTest::addColumn<int>("states");
        QTest::newRow("the privacy banner in the main popover and the recording notice") << "other-side-heard" << 3;
        QTest::newRow("the session's end after the recording stopped early") << "stopped-early" << 1;
    }

    // The tool checks each state it renders: no text cut short, no control lying over another. States that
    // show more than usual (a banner, a second notice) are where the popover's fixed sizes fall short.
    void everyTextAndControlShowsWhole()
    {
        QFETCH(QString, only);
        QFETCH(int, states);
        const QString tool = qEnvironmentVariable("BRELTA_SCREENS");
        QProcess list;
        list.start(tool, {"--list", "--only", only});
        QVERIFY(list.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size(), states);

        QTemporaryDir out;
        QProcess render;
        render.start(tool, {"--out", out.path(), "--only", only});
        QVERIFY(render.waitForFinished(120000));
        // The tool names each fault on a line of its own; the rest of stderr is the local backend's log.
        const QStringList faults = QString::fromUtf8(render.readAllStandardError())
                                       .split('\n')
                                       .filter(QRegularExpression(QStringLiteral("^screens: ")));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        QCOMPARE(render.exitCode(), 0);
    }

    void refusesAnUnknownState()
    {
        QTemporaryDir out;
        QProcess render;
        render.start(qEnvironmentVariable("BRELTA_SCREENS"), {"--out", out.path(), "--only", "no such state"});
        QVERIFY(render.waitForFinished(60000));
        QVERIFY(render.exitCode() != 0);
    }
};

QTEST_GUILESS_MAIN(ScreensToolTest)
#include "tst_screenstool.moc"
