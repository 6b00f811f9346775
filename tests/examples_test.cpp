// The example templates in docs/examples, converted for either host, are still well-formed XML,
// and every place that held a placeholder now names the movie or points at it.
#include "convert_document.h"
#include "test_files.h"

#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>
#include <string>

namespace pradelix {

// Q_OBJECT needs the generated moc code, which is included at the end because the class lives in a
// source file. Qt Test pairs the slot with the _data slot of the same name and runs it once for
// each row.
class ExamplesTest : public QObject {
    Q_OBJECT

private slots:
    void convertToWhatTheMovieIs_data();
    void convertToWhatTheMovieIs();
};

void ExamplesTest::convertToWhatTheMovieIs_data() {
    QTest::addColumn<QString>("example");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("moviePath");
    QTest::addColumn<QString>("location"); // where the template must point, percent-decoded

    const QString mac = QStringLiteral("/Users/me/Shots/映像/cut 1 & 2 (final).mov");
    const QString win = QStringLiteral("C:/Clips/映像/cut 1 & 2 (final).mov");
    for (const char* example : {"board.xml", "board.fcpxml"}) {
        QTest::addRow("%s, macOS", example) << QString::fromLatin1(example) << false << mac << mac;
        QTest::addRow("%s, Windows", example) << QString::fromLatin1(example) << true << win
                                              << QStringLiteral("file://localhost/") + win;
    }
}

void ExamplesTest::convertToWhatTheMovieIs() {
    QFETCH(QString, example);
    QFETCH(bool, windows);
    QFETCH(QString, moviePath);
    QFETCH(QString, location);
    const std::string name = "cut 1 & 2 (final).mov";
    // The conversion replaces its document in place, so it works on a copy and the example stays a
    // template.
    testing::TempDir dir;
    const std::string document = dir.file(example.toStdString());
    testing::write_file(testing::from_utf8(document), testing::read_file(testing::from_utf8(
                                                          "examples/" + example.toStdString())));
    // board.fcpxml does not match here, since the character before its final xml is a p and not a
    // dot.
    const DocumentKind kind =
        example.endsWith(QStringLiteral(".xml")) ? DocumentKind::Xml : DocumentKind::Fcpxml;

    const auto error = convert_document(windows ? HostFamily::Windows : HostFamily::Darwin, kind,
                                        document, name, moviePath.toStdString());

    QVERIFY2(!error, error ? error->message().c_str() : "");
    const std::string after = testing::read_file(testing::from_utf8(document));
    QXmlStreamReader xml(QByteArray::fromStdString(after));
    int names = 0;
    int locations = 0;
    const QString movieName = QString::fromStdString(name);
    // A failing QCOMPARE leaves this lambda before the count goes up, but the test is already
    // marked as failed.
    const auto expect_location = [&](const QString& text) {
        QCOMPARE(QUrl::fromPercentEncoding(text.toUtf8()), location);
        ++locations;
    };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("name") || xml.name() == QLatin1String("pathurl")) {
            // The element name has to be kept first, because readElementText moves the reader on
            // to the end tag. It also resolves entities, so an escaped ampersand compares equal to
            // the plain name.
            const bool isName = xml.name() == QLatin1String("name");
            const QString text = xml.readElementText();
            if (isName) {
                QCOMPARE(text, movieName);
                ++names;
            } else {
                expect_location(text);
            }
            continue;
        }
        // These elements carry the movie in attributes. Src is looked for on both and counted
        // where present, so an element with a name alone adds nothing to locations.
        if (xml.name() == QLatin1String("asset") || xml.name() == QLatin1String("asset-clip")) {
            QCOMPARE(xml.attributes().value(QLatin1String("name")).toString(), movieName);
            ++names;
            if (xml.attributes().hasAttribute(QLatin1String("src"))) {
                expect_location(xml.attributes().value(QLatin1String("src")).toString());
            }
        }
    }
    // The loop also ends at a parse error, so reaching the end does not by itself prove that the
    // XML is well-formed.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The counts keep the test from passing on a document in which none of these elements were
    // found.
    QVERIFY(names >= 2);
    QCOMPARE(locations, 1);
    // Searching the raw text also covers comments and elements that the loop passes over.
    QVERIFY(after.find("Quibrel") == std::string::npos);
    QVERIFY(after.find(windows ? "\r\n" : "\n") != std::string::npos);
}

} // namespace pradelix

QTEST_APPLESS_MAIN(pradelix::ExamplesTest)
#include "examples_test.moc"
