#include "ui_support.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "ui/Canvas.h"
#include "ui/Resources.h"

namespace {

// The QApplication lives from before the first test to after the last one.
class QtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (QApplication::instance()) {
            InitUiResources();
            return;
        }
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "medra_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        InitUiResources();
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const qtEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string ShotPath(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(MEDRA_BINARY_DIR) / "ui-shots";
    std::filesystem::create_directories(dir);
    return (dir / (name + ".png")).string();
}

}  // namespace

namespace medra::test {

bool HasFontFamily(const QString& family)
{
    return QFontDatabase::families().contains(family);
}

std::string SaveCanvasPng(const Canvas& canvas, const std::string& name)
{
    const std::string path = ShotPath(name);
    canvas.ToImage().save(QString::fromStdString(path), "PNG");
    return path;
}

std::string SaveWidgetPng(QWidget& widget, const std::string& name)
{
    const std::string path = ShotPath(name);
    widget.grab().save(QString::fromStdString(path), "PNG");
    return path;
}

}  // namespace medra::test
