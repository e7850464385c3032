/*
 * Reads the arguments in two passes. The first returns as soon as it finds help or version, so
 * these win over anything else. The second sets background and records only the first unknown
 * argument as Misuse.
 */
#include "host/command_line.h"

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine line;
    for (const QString& argument : arguments) {
        if (argument == u"--help" || argument == u"-h") {
            return {Action::Help};
        }
        if (argument == u"--version") {
            return {Action::Version};
        }
    }
    // For example, "--x --background --y" gives Misuse with unknown "--x" and background true.
    for (const QString& argument : arguments) {
        if (argument == u"--background") {
            line.background = true;
        } else if (line.unknown.isEmpty()) {
            line.action = Action::Misuse;
            line.unknown = argument;
        }
    }
    return line;
}

QString CommandLine::usage() {
    return QStringLiteral("用法：pelkorakey [--background]\n"
                          "Pelkora输入法：按住说话，识别润色后写入任意应用。\n"
                          "\n"
                          "  --background   不打开窗口，只在托盘中运行（随登录启动时使用）\n"
                          "  -h, --help     显示本说明并退出\n"
                          "  --version      显示版本并退出\n");
}
