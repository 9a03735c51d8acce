// cli_main: the arguments of `quorix COMMAND ...` (CLI11), and the command
// they name.

#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/platform.h"

namespace cli {

std::string on_disk(const std::string &typed) {
    std::vector<char> out(typed.size() + 4096);
    if (pl_resolve_name(typed.c_str(), out.data(), out.size()) != 0) return typed;
    return out.data();
}

}  // namespace cli

namespace {

constexpr char kVersion[] = "quorix 0.1.0";

struct Args {
    cli::Options options;
    std::string dbf;
    std::vector<std::string> files;
    bool json = false;
    bool dry_run = false;
    cli::ExportArgs exp;
    cli::ImportArgs imp;
    std::string expression, out;
    bool unique = false, replace = false;
};

void add_quiet(CLI::App *cmd, Args &a) {
    cmd->add_flag("-q,--quiet", a.options.quiet, "no progress on standard error");
}

}  // namespace

int cli_main(int argc, char **argv) {
    CLI::App app{"quorix: look into, check, mend, export and import dBASE III and IV files.\n"
                 "Without a command quorix starts the workbench on the terminal.",
                 "quorix"};
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success, 1 problems found or records not taken, 2 usage error or unreadable file, "
               "130 stopped by Ctrl-C.\n");
    Args a;

    CLI::App *info = app.add_subcommand("info", "show the headers of a database and of index files");
    info->add_option("FILE", a.dbf, "the database (.DBF)")->required();
    info->add_option("INDEX", a.files, "index files (.NDX)");
    info->add_flag("--json", a.json, "write JSON");

    CLI::App *check = app.add_subcommand("check", "check a database, its memo file and index files");
    check->add_option("FILE", a.dbf, "the database (.DBF)")->required();
    check->add_option("INDEX", a.files, "index files (.NDX) to check against it");
    add_quiet(check, a);

    int code = cli::EXIT_OK;
    bool known = false;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        known = known || sub->get_name() == argv[1];
    if (argv[1][0] != '-' && !known) {
        std::fprintf(stderr, "quorix: unknown command \"%s\"\nquorix: run \"quorix --help\" for the commands\n",
                     cli::escaped(argv[1]).c_str());
        return cli::EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);  // help and --version go to standard output
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string what = e.what();
        std::fprintf(stderr, "quorix: %s\nquorix: run \"quorix --help\" for the commands\n",
                     cli::escaped(what).c_str());
        return cli::EXIT_USAGE;
    }

    try {
        cli::start_library();
        if (info->parsed()) code = cli::run_info(a.options, a.dbf, a.files, a.json);
        else if (check->parsed()) code = cli::run_check(a.options, a.dbf, a.files);
    } catch (const std::exception &e) {
        cli::error_line("", e.what());
        code = cli::EXIT_USAGE;
    }
    std::fflush(stdout);
    return code;
}
