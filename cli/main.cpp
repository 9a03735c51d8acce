// cli_main: the arguments of `quorix COMMAND ...` (CLI11), and the command
// they name.

#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/platform.h"

namespace cli {

// Gives the name under which pl_resolve_name finds the file on the disk. A nonzero result means no
// such name could be had, and the typed one comes back unchanged, so callers such as repair_memo
// get a path to try or to report in either case.
std::string on_disk(const std::string &typed) {
    std::vector<char> out(typed.size() + 4096);
    if (pl_resolve_name(typed.c_str(), out.data(), out.size()) != 0) return typed;
    return out.data();
}

}  // namespace cli

namespace {

constexpr char kVersion[] = "quorix 0.1.0";

// One set of targets for the options of every command. info, check, repair, index and reindex
// share dbf, and those taking a list of index files share files; this works because one run parses
// a single command. export and import fill structs of their own, which go to their run functions
// whole.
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

// Each command given this flag writes to the same options.quiet. info is left out and runs with
// the default.
void add_quiet(CLI::App *cmd, Args &a) {
    cmd->add_flag("-q,--quiet", a.options.quiet, "no progress on standard error");
}

}  // namespace

int cli_main(int argc, char **argv) {
    CLI::App app{"quorix: look into, check, mend, export and import dBASE III and IV files.\n"
                 "Without a command quorix starts the workbench on the terminal.",
                 "quorix"};
    app.set_version_flag("--version", kVersion);
    // Exactly one command must be named; the chain of parsed() tests further down relies on it.
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success, 1 problems found or records not taken, 2 usage error or unreadable file, "
               "130 stopped by Ctrl-C.\n");
    // CLI11 keeps references to these fields and writes to them during parse, so the struct must
    // be declared before the options and outlive the parse.
    Args a;

    CLI::App *info = app.add_subcommand("info", "show the headers of a database and of index files");
    info->add_option("FILE", a.dbf, "the database (.DBF)")->required();
    // A vector target takes all the remaining positional arguments. Without required() it may stay
    // empty, and then only the database is looked at.
    info->add_option("INDEX", a.files, "index files (.NDX)");
    info->add_flag("--json", a.json, "write JSON");

    CLI::App *check = app.add_subcommand("check", "check a database, its memo file and index files");
    check->add_option("FILE", a.dbf, "the database (.DBF)")->required();
    check->add_option("INDEX", a.files, "index files (.NDX) to check against it");
    add_quiet(check, a);

    CLI::App *repair = app.add_subcommand("repair", "mend what can be mended without losing data, keeping the originals");
    repair->add_option("FILE", a.dbf, "the database (.DBF)")->required();
    repair->add_option("INDEX", a.files, "index files (.NDX) to check and rebuild");
    // With this flag Repair::keep only works out the name of the copy and copies nothing.
    repair->add_flag("--dry-run", a.dry_run, "say what would be done, change nothing");
    add_quiet(repair, a);

    CLI::App *exp = app.add_subcommand("export", "write every record as CSV, JSON lines, JSON or an SQLite table");
    exp->add_option("FILE", a.exp.dbf, "the database (.DBF)")->required();
    exp->add_option("--format", a.exp.format, "csv (the default), jsonl, json or sqlite");
    exp->add_option("-o,--output", a.exp.output, "the file to write (default: standard output; sqlite: required)");
    exp->add_flag("--deleted", a.exp.deleted, "also the deleted records, with a column _deleted");
    exp->add_option("--encoding", a.exp.encoding, "the code page of the texts (default: the header's, else 437)");
    add_quiet(exp, a);

    CLI::App *imp = app.add_subcommand("import", "make a new database from CSV or JSON lines");
    imp->add_option("FILE", a.imp.input, "the input (.csv, or .jsonl for JSON lines)")->required();
    imp->add_option("--into", a.imp.into, "the database to make (.DBF)")->required();
    imp->add_option("--fields", a.imp.fields, "the fields, as \"NAME C 20, AMOUNT N 12 2, BORN D, OK L, NOTES M\" "
                                              "(default: inferred from the data)");
    imp->add_option("--index", a.imp.indexes, "an index file to build, as EXPRESSION:OUT.NDX");
    imp->add_flag("--replace", a.imp.replace, "replace an existing database");
    add_quiet(imp, a);

    CLI::App *index = app.add_subcommand("index", "build an index file");
    index->add_option("FILE", a.dbf, "the database (.DBF)")->required();
    index->add_option("EXPRESSION", a.expression, "the key expression")->required();
    index->add_option("OUT", a.out, "the index file to make (.NDX)")->required();
    index->add_flag("--unique", a.unique, "keep each key once");
    index->add_flag("--replace", a.replace, "replace an existing index file");
    add_quiet(index, a);

    CLI::App *reindex = app.add_subcommand("reindex", "rebuild index files");
    reindex->add_option("FILE", a.dbf, "the database (.DBF)")->required();
    // Unlike in check and repair, at least one index file must be named here.
    reindex->add_option("INDEX", a.files, "the index files (.NDX)")->required();
    add_quiet(reindex, a);

    int code = cli::EXIT_OK;
    bool known = false;
    // The filter that accepts everything matters: without one get_subcommands lists only commands
    // already parsed, which before the parse is none. argv[1] is read without a look at argc, so
    // the caller must pass at least one argument.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        known = known || sub->get_name() == argv[1];
    // A misspelt command gets a message of its own before CLI11 sees it: "quorix chekc A.DBF" ends
    // here with the usage code, while "--version" starts with a dash and goes on to the parser.
    if (argv[1][0] != '-' && !known) {
        std::fprintf(stderr, "quorix: unknown command \"%s\"\nquorix: run \"quorix --help\" for the commands\n",
                     cli::escaped(argv[1]).c_str());
        return cli::EXIT_USAGE;
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one, which would report them as errors.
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
        // CLI11 has its own numbers for the kinds of parse error; all are folded into the one
        // usage code the footer promises.
        return cli::EXIT_USAGE;
    }

    try {
        // Started only after a successful parse, so help and usage errors never touch the library,
        // and inside the try, so that a failure here is reported like one from a command.
        cli::start_library();
        if (info->parsed()) code = cli::run_info(a.options, a.dbf, a.files, a.json);
        else if (check->parsed()) code = cli::run_check(a.options, a.dbf, a.files);
        else if (repair->parsed()) code = cli::run_repair(a.options, a.dbf, a.files, a.dry_run);
        else if (exp->parsed()) code = cli::run_export(a.options, a.exp);
        else if (imp->parsed()) code = cli::run_import(a.options, a.imp);
        else if (index->parsed()) code = cli::run_index(a.options, a.dbf, a.expression, a.out, a.unique, a.replace);
        else if (reindex->parsed()) code = cli::run_reindex(a.options, a.dbf, a.files);
    } catch (const std::exception &e) {
        // No file name is at hand for an exception that got this far, hence the empty first
        // argument.
        cli::error_line("", e.what());
        code = cli::EXIT_USAGE;
    }
    // Ctrl-C ends every job with 130, also one whose lock wait it gave up.
    if (cli::interrupted()) code = cli::EXIT_INTERRUPTED;
    std::fflush(stdout);
    // An interruption has by now replaced whatever the command returned, a usage error included.
    return code;
}
