// Reads a printed PDF page back as pixels through poppler's pdftoppm. Only a missing tool is a reason
// to skip; a PDF the tool cannot read is a failure, since a print that wrote nothing looks just like it.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace pdftest {

inline bool HavePdftoppm()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

// The first page of pdf at 72 dpi (one pixel to the point), in Format_RGB32; dir takes the PNG.
// Use as ASSERT_NO_FATAL_FAILURE(RasterisePdf(pdf, dir, &page)) after checking HavePdftoppm().
inline void RasterisePdf(const QString& pdf, const QString& dir, QImage* page)
{
    QProcess process;
    process.start(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                   QStringLiteral("-singlefile"), pdf, dir + QStringLiteral("/page")});
    ASSERT_TRUE(process.waitForFinished(30000)) << "pdftoppm did not finish";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << "pdftoppm could not read " << pdf.toStdString() << ":\n"
                                     << process.readAllStandardError().toStdString();
    *page = QImage(dir + QStringLiteral("/page.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(page->isNull()) << "pdftoppm wrote no page";
}

} // namespace pdftest
