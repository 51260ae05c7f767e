// SPDX-License-Identifier: Apache-2.0
// soundnormalizer tuning fit --on PATH... | --class NAME=PATH... [--evaluate VALUE...]
#include "FitCommand.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "Fit.h"
#include "FitReport.h"
#include "FitSource.h"
#include "Plot.h"
#include "Report.h"
#include "TuningBuild.h"  // readOptionNumber

namespace sn::cli {
namespace {

// Fits one tuning value to a set of audio files, or evaluates given values on it, and reports the
// figures before and after. registerFit() stores most options as text, and runFit() turns them
// into settings, fields and objectives and checks them before any file is measured. FitSet then
// measures the files through a FileClipSource, and runFitOn() searches or evaluates while
// FitProgressLine shows the state. Its FitRun feeds the text report, the JSON, the CSV and the
// plot. Files that cannot be used are left out and also decide the exit code.
Status readFields(const std::string& text, std::vector<FitField>& fields) {
    if (text.empty()) {
        fields = defaultFitFields();
        return Status::ok();
    }
    fields.clear();
    size_t start = 0;
    // The comparison includes the size, so in "makeup," the empty name after the comma is still
    // looked up instead of being ignored.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string name =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        FitField f;
        if (!fieldByName(name, f)) {
            return badValue("--fields", text,
                            "a comma-separated list of makeup, pre-filter, limiter-threshold, "
                            "limiter-slope, compressor-threshold, compressor-slope, gain-bias");
        }
        // A repeated name is kept once, at its first place, so no field is handed to the search
        // twice.
        if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return Status::ok();
}

Status readObjectives(const FitCommand& c, FitObjectives& o) {
    Status s = readOptionNumber("--target-lufs", c.targetLufs, false, o.targetLufs);
    if (s.isOk()) s = readOptionNumber("--window", c.window, false, o.windowLu);
    if (s.isOk()) s = readOptionNumber("--max-true-peak", c.maxTruePeak, false, o.maxTruePeakDbtp);
    if (s.isOk()) {
        s = readOptionNumber("--max-full-scale", c.maxFullScale, false, o.maxFullScalePerMinute);
    }
    if (s.isOk()) s = readOptionNumber("--max-lra-loss", c.maxLraLoss, false, o.maxRangeLossLu);
    if (!s.isOk()) return s;
    // The ranges are checked only after all five numbers have been read, and the message quotes
    // the text as typed. A target of 0 is accepted, 3 is refused.
    if (o.targetLufs > 0.0) return badValue("--target-lufs", c.targetLufs, "a level at or below 0");
    if (o.windowLu < 0.0) return badValue("--window", c.window, "a width of 0 LU or more");
    if (o.maxFullScalePerMinute < 0.0) {
        return badValue("--max-full-scale", c.maxFullScale, "a count per minute, 0 or more");
    }
    return Status::ok();
}

std::string figure(double v, int decimals = 2) { return fixed(v, decimals); }

// Takes a fraction: 0.125 prints as 12.5%. A share that is not finite prints as a dash.
std::string share(double v) { return std::isfinite(v) ? fixed(100.0 * v, 1) + "%" : "-"; }

std::string costText(const FitCost& c) {
    return "peak " + fixed(c.peak, 3) + ", window " + fixed(c.window, 3) + ", range " +
           fixed(c.range, 3) + ", distance " + fixed(c.distance, 3) + " LU";
}

// Row i pairs set.before(i) with e.after[i], so the evaluation must come from this same set, in
// the same order.
std::string tableText(const FitSet& set, const FitEvaluation& e) {
    std::string s;
    char line[512];
    std::snprintf(line, sizeof line, "  %-28s %-8s %15s %13s %15s %15s %11s %7s %7s\n", "file",
                  "class", "LUFS in>out", "LRA in>out", "dBTP in>out", "dBFS in>out", "FS in>out",
                  "comp", "limit");
    s += line;
    for (size_t i = 0; i < set.size(); ++i) {
        const FitFigures& b = set.before(i);
        const FitFigures& a = e.after[i];
        std::string name = set.clip(i).name;
        // Keeps the last 25 characters behind three dots, 28 in all, to fit the column. The end of
        // a path is the part that tells files apart.
        if (name.size() > 28) name = "..." + name.substr(name.size() - 25);
        // The widths match the header: 7 + 1 + 7 fills a column of 15, and 6 + 1 + 6 one of 13.
        // The temporary strings behind c_str() live until the call ends.
        std::snprintf(line, sizeof line,
                      "  %-28s %-8s %7s>%-7s %6s>%-6s %7s>%-7s %7s>%-7s %5lld>%-5lld %7s %7s\n",
                      name.c_str(), set.clip(i).cls.c_str(), figure(b.integratedLufs).c_str(),
                      figure(a.integratedLufs).c_str(), figure(b.rangeLu, 1).c_str(),
                      figure(a.rangeLu, 1).c_str(), figure(b.truePeakDbtp).c_str(),
                      figure(a.truePeakDbtp).c_str(), figure(b.samplePeakDbfs).c_str(),
                      figure(a.samplePeakDbfs).c_str(), static_cast<long long>(b.fullScaleSamples),
                      static_cast<long long>(a.fullScaleSamples), share(a.compressorShare).c_str(),
                      share(a.limiterShare).c_str());
        s += line;
    }
    return s;
}

// Writes one row per evaluation and file, with the tuning value first so that rows of several
// --evaluate values can be told apart. The pointers must not be null.
std::string csvOf(const FitSet& set, const std::vector<const FitEvaluation*>& evaluations) {
    std::string s =
        "value,file,class,frames,lufs_before,lufs_after,lra_before,lra_after,true_peak_before,"
        "true_peak_after,sample_peak_before,sample_peak_after,full_scale_before,full_scale_after,"
        "compressor_share,limiter_share\n";
    const auto quote = [](const std::string& text) {
        std::string q = "\"";
        // Doubles a quote inside the text, so a"b is written as "a""b". Commas in values or paths
        // then do not split a field.
        for (const char ch : text) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        return q + "\"";
    };
    // A figure that is not finite leaves its field empty, so it cannot be taken for a measured 0.
    // Shares stay fractions here, unlike the percentages of the text table.
    const auto num = [](double v) { return std::isfinite(v) ? fixed(v, 6) : std::string(); };
    for (const FitEvaluation* e : evaluations) {
        for (size_t i = 0; i < set.size(); ++i) {
            const FitFigures& b = set.before(i);
            const FitFigures& a = e->after[i];
            s += quote(e->value) + "," + quote(set.clip(i).name) + "," + quote(set.clip(i).cls) +
                 "," + std::to_string(b.frames) + "," + num(b.integratedLufs) + "," +
                 num(a.integratedLufs) + "," + num(b.rangeLu) + "," + num(a.rangeLu) + "," +
                 num(b.truePeakDbtp) + "," + num(a.truePeakDbtp) + "," + num(b.samplePeakDbfs) +
                 "," + num(a.samplePeakDbfs) + "," + std::to_string(b.fullScaleSamples) + "," +
                 std::to_string(a.fullScaleSamples) + "," + num(a.compressorShare) + "," +
                 num(a.limiterShare) + "\n";
        }
    }
    return s;
}

// On a terminal: one line with the evaluations and the best so far, rewritten in place.
class FitProgressLine {
public:
    // Asked once, at the start. With stderr sent to a file or a pipe nothing is drawn, which keeps
    // carriage returns out of logs.
    FitProgressLine() : mShown(isatty(STDERR_FILENO) != 0) {}
    void update(const FitProgress& p) {
        if (!mShown) return;
        // The carriage return goes back to the start of the line, and the trailing spaces cover
        // what a slightly longer previous line left behind.
        std::fprintf(stderr, "\rfit: %d evaluations, best: window %.3f, distance %.3f LU  ",
                     p.evaluations, p.best.window, p.best.distance);
        std::fflush(stderr);
    }
    void finish() {
        // Erases the line so that the next message starts on an empty one.
        if (mShown) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool mShown;
};

}  // namespace

// CLI11 keeps references to the members of c, so c must outlive the parsing. Defaults named in the
// help are only text: an option left out stays an empty string and runFit() leaves the built-in
// value in place, so both have to be changed together.
void registerFit(CLI::App& tuning, FitCommand& c) {
    c.app = tuning.add_subcommand(
        "fit",
        "fit one tuning value to a set of files: the value whose processed files best meet the "
        "loudness target, the peak ceiling and the dynamics kept, every figure measured on the "
        "samples process writes with it (see docs/workbench.md for the cost)");
    c.app->add_option("--on", c.on, "files and folders (read recursively) of the set")
        ->type_name("PATH");
    c.app->add_option("--class", c.classes, "files or a folder of one class (repeatable)")
        ->type_name("NAME=PATH");
    c.app->add_option("--base", c.base, "the value to start from (default: the built-in tuning)")
        ->type_name("VALUE");
    c.app
        ->add_option("--fields", c.fields,
                     "the fields that may move, comma-separated (default makeup,limiter-threshold,"
                     "compressor-threshold,compressor-slope; also limiter-slope, pre-filter, "
                     "gain-bias)")
        ->type_name("LIST");
    c.app->add_option("--target-lufs", c.targetLufs, "the loudness target (default -16)")
        ->type_name("L");
    c.app->add_option("--window", c.window, "the window around the target, in LU (default 1)")
        ->type_name("W");
    c.app->add_option("--max-true-peak", c.maxTruePeak, "the true-peak ceiling (default -1 dBTP)")
        ->type_name("DBTP");
    c.app
        ->add_option("--max-full-scale", c.maxFullScale,
                     "full-scale samples allowed per minute (default 0)")
        ->type_name("N");
    c.app
        ->add_option("--max-lra-loss", c.maxLraLoss,
                     "loudness range that may be lost, in LU (default 4)")
        ->type_name("LU");
    c.app
        ->add_option("--max-evaluations", c.maxEvaluations,
                     "the search's budget: it ends with the best found after this many "
                     "evaluations (default 150; 0: until it converges)")
        ->type_name("N");
    c.app->add_option("--evaluate", c.evaluate, "evaluate these values instead of fitting")
        ->type_name("VALUE");
    c.app->add_option("--json", c.json, "the result as JSON ('-': standard output)")
        ->type_name("FILE");
    c.app->add_option("--csv", c.csv, "the per-file table as CSV ('-': standard output)")
        ->type_name("FILE");
    c.app->add_option("--plot", c.plot, "loudness before and after, peaks and range: FILE.png|svg")
        ->type_name("FILE");
    c.app
        ->add_option("--cache-mb", c.cacheMb,
                     "decoded samples kept in memory, in MiB (default 2048); the rest is decoded "
                     "again for each evaluation")
        ->type_name("N");
    // Turning the override off makes CLI11 refuse forms such as --skip-bad=false.
    c.app
        ->add_flag("--skip-bad", c.skipBad,
                   "exit 0 even when files were left out (unreadable, empty, silent, too short)")
        ->disable_flag_override();
    // The shared tuning and report groups are not added: the starting value comes from --base, and
    // --json takes a file name here.
    addProcessingOptions(*c.app, c.options);
    addJobsOption(*c.app, c.options);
}

int runFit(FitCommand& c) {
    FileSettings settings;
    FitOptions options;
    Status s = readSettings(c.options, settings);
    if (s.isOk()) s = readJobs(c.options, options.threads);
    if (s.isOk()) s = readFields(c.fields, options.fields);
    if (s.isOk()) s = readObjectives(c, options.objectives);
    if (s.isOk() && !c.cacheMb.empty()) {
        long mb = 0;
        if (!parseInt(c.cacheMb, 0, 1 << 20, mb)) {
            s = badValue("--cache-mb", c.cacheMb, "MiB from 0 to 1048576");
        }
        // The cast comes before the shift so that the shift is done in size_t, whatever the width
        // of long. 2048 MiB becomes 2147483648 bytes.
        options.cacheBytes = static_cast<size_t>(mb) << 20;
    }
    if (s.isOk() && !c.maxEvaluations.empty()) {
        long n = 0;
        // The upper limit also fits an int, so the cast below loses nothing. 0 is allowed and
        // means no budget.
        if (!parseInt(c.maxEvaluations, 0, 1000000, n)) {
            s = badValue("--max-evaluations", c.maxEvaluations, "a count from 0 to 1000000");
        }
        options.maxEvaluations = static_cast<int>(n);
    }
    // Checked here so that a refused plot name ends the run before the long search and not after
    // it.
    if (s.isOk() && !c.plot.empty()) s = checkPlotFile("--plot", c.plot);
    int toStdout = 0;
    // Each comparison adds 0 or 1. With "--json - --csv -" the sum is 2, which is refused because
    // two documents would run together in one stream.
    for (const std::string* o : {&c.json, &c.csv, &c.plot}) toStdout += *o == kStdStream;
    if (s.isOk() && toStdout > 1) {
        s = Status::usage("only one of --json, --csv and --plot can be '-' (standard output)");
    }
    std::vector<FitInput> paths;
    for (const std::string& p : c.on) paths.push_back({p, ""});
    for (const std::string& given : c.classes) {
        // Splits at the first equals sign, so "music=a=b.wav" gives the class "music" and the path
        // "a=b.wav". Both "=x" and "music=" are refused. Paths from --on carry an empty class
        // name.
        const size_t eq = given.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == given.size()) {
            s = badValue("--class", given, "NAME=PATH");
            break;
        }
        paths.push_back({given.substr(eq + 1), given.substr(0, eq)});
    }
    if (s.isOk() && paths.empty())
        s = Status::usage("tuning fit needs files: --on PATH or --class NAME=PATH");
    std::vector<FitInput> files;
    if (s.isOk()) s = collectFitFiles(paths, files);
    // Paths were given, but they may lead only to folders without audio.
    if (s.isOk() && files.empty()) s = Status::usage("no audio file under the paths given");
    const std::string base = c.base.empty() ? kDefaultTuning : c.base;
    if (s.isOk()) {
        EffectiveTuning t;
        std::vector<std::string> warnings;
        // The base and the --evaluate values are parsed only to find mistakes before the files are
        // read. The result in t is dropped, and runFitOn() gets the texts.
        s = parseTuning(base, t, warnings);
        for (const std::string& v : c.evaluate) {
            if (s.isOk()) s = parseTuning(v, t, warnings);
        }
    }
    if (!s.isOk()) return fail(s);

    // Declared before the set, so it is destroyed after the set that was prepared from it.
    FileClipSource source(files, settings);
    FitSet set;
    s = set.prepare(source, options);
    if (!s.isOk()) return fail(s);
    for (const FitSet::Bad& bad : set.bad()) {
        std::fprintf(stderr, "soundnormalizer: left out %s: %s\n", quoted(bad.name).c_str(),
                     bad.reason.c_str());
    }
    // With nothing left to measure the run fails even with --skip-bad.
    if (set.size() == 0) return fail(Status::failure("no file of the set can be measured"));

    FitProgressLine line;
    // The callback refers to the local line, so it must not be called after runFit() returns.
    options.progress = [&line](const FitProgress& p) { line.update(p); };
    const FitObjectives& o = options.objectives;
    FitRun run;
    s = runFitOn(set, base, c.evaluate, options, run);
    // Called before the status is checked, so that an error message does not land on the progress
    // line.
    line.finish();
    if (!s.isOk()) return fail(s);
    const FitResult& fitted = run.fit;

    // The text report on standard output, unless an output takes it.
    std::string text = "set: " + std::to_string(set.size()) + " files";
    if (set.classes().size() > 1)
        text += " in " + std::to_string(set.classes().size()) + " classes";
    text += ", " + std::to_string(set.bad().size()) + " left out; target " +
            fixed(o.targetLufs, 1) + " +- " + fixed(o.windowLu, 1) +
            " LUFS, true peak <= " + fixed(o.maxTruePeakDbtp, 1) + " dBTP, " +
            fixed(o.maxFullScalePerMinute, 1) +
            " full-scale samples per minute, loudness range loss <= " + fixed(o.maxRangeLossLu, 1) +
            " LU\n";
    // With --evaluate there is no search to describe, so this part is left out and each value gets
    // its own heading below.
    if (c.evaluate.empty()) {
        std::string names;
        for (const FitField f : options.fields)
            names += (names.empty() ? "" : ",") + std::string(fieldName(f));
        text += "fields: " + names + "; base " + base + "\n";
        text += "evaluations: " + std::to_string(fitted.evaluations) +
                " (distinct applied settings)" +
                (fitted.budgetSpent ? "; the budget (--max-evaluations) ended the search" : "") +
                "\n\nfitted: " + fitted.best.value + "\n";
    }
    for (const FitEvaluation& e : run.shown) {
        if (!c.evaluate.empty()) text += "\nvalue: " + e.value + "\n";
        text +=
            "cost: " + costText(e.cost) + "\n" + bindingText(set, e, o) + "\n" + tableText(set, e);
    }
    // Sets the cost of a value fitted to the class alone beside the cost of the shared value on
    // that class, which shows what sharing one value gives up.
    for (const FitClassResult& cf : run.classes) {
        text += "\nclass " + cf.name + " alone: " + cf.alone.best.value + " (" +
                costText(cf.alone.best.cost) +
                ")\n  the shared value costs it: " + costText(cf.shared) + "\n";
    }
    // Already printed on stderr, but repeated so that a saved report is complete in itself.
    for (const FitSet::Bad& bad : set.bad()) {
        text += "left out: " + bad.name + ": " + bad.reason + "\n";
    }

    // The requested outputs are written before the text report. A failure ends the run there, and
    // the outputs already written stay.
    if (!c.json.empty()) {
        s = writeOutputText(c.json, fitJson(set, options, run), &signalCleanup());
        if (!s.isOk()) return fail(s);
    }
    if (!c.csv.empty()) {
        std::vector<const FitEvaluation*> rows;
        // The pointers stay valid because run.shown does not change after this.
        for (const FitEvaluation& e : run.shown) rows.push_back(&e);
        s = writeOutputText(c.csv, csvOf(set, rows), &signalCleanup());
        if (!s.isOk()) return fail(s);
    }
    if (!c.plot.empty()) {
        // The plot step gets its data through a file named by path, so data has to stay in scope
        // until runPlot() returns.
        TempFile data;
        s = data.create(".json");
        if (s.isOk()) s = data.write(fitValuesJson(set, options, run));
        if (s.isOk()) s = runPlot("fit", data.path(), c.plot);
        if (!s.isOk()) return fail(s);
    }
    // When one output has taken standard output the text report is dropped, so that a program
    // reading the stream gets only that document.
    if (toStdout == 0) {
        s = emit(stdout, text);
        if (!s.isOk()) return fail(s);
    }
    // With nine files measured and one unreadable, the results are written but the exit code is
    // still kExitFailure. With --skip-bad it is kExitOk.
    return set.bad().empty() || c.skipBad ? kExitOk : kExitFailure;
}

}  // namespace sn::cli
