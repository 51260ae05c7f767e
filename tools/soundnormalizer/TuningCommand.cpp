// SPDX-License-Identifier: Apache-2.0
// soundnormalizer tuning explain VALUE | build [...] | curve VALUE... --plot FILE [--csv FILE]
#include "TuningCommand.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Cli.h"
#include "Plot.h"
#include "Report.h"
#include "TargetMeasure.h"
#include "TuningBuild.h"
#include "TuningCurve.h"
#include "TuningExplain.h"

namespace sn::cli {
namespace {

// Whole or not at all; "-" is standard output.
Status writeFile(const std::string& path, const std::string& text) {
    return writeOutputText(path, text, &signalCleanup());
}

// The value is read before anything is printed, so a rejected VALUE produces only the error, in
// JSON when --json was given. A print that fails is reported through fail in its default form.
int runExplain(const TuningCommand& c) {
    Explanation e;
    const Status s = explainTuning(c.value, e);
    if (!s.isOk()) return fail(s, c.json);
    const Status printed = emit(stdout, c.json ? explainJson(e) : explainText(e));
    return printed.isOk() ? kExitOk : fail(printed);
}

// Tests how the target options combine, not whether the target is a number; runBuild reads that
// just before. An empty string stands for an option that was not typed.
Status checkTargetOptions(const TuningCommand& c) {
    if (c.targetLufs.empty()) {
        if (!c.onFiles.empty()) return Status::usage("--on needs --target-lufs");
        return Status::ok();
    }
    // runBuild overwrites the request's makeup gain with the one the search finds, so a typed gain
    // would be silently lost if both were accepted.
    if (!c.options.makeup.empty()) {
        return Status::usage(
            "--makeup and --target-lufs exclude each other (the search "
            "chooses the makeup gain)");
    }
    if (c.onFiles.empty()) return Status::usage("--target-lufs needs --on FILE...");
    // runBuild treats every word other than "loudest" as the mean, so this test is what stops a
    // misspelling such as "loudst" from quietly matching the mean.
    if (c.match != "mean" && c.match != "loudest") {
        return badValue("--match", c.match, "mean or loudest");
    }
    return Status::ok();
}

// With one file the mean and the loudest are the same number, so the text leaves out the match
// word. It expects at least one file, which checkTargetOptions has made sure of.
std::string matchText(const TuningCommand& c) {
    const std::string count = std::to_string(c.onFiles.size());
    if (c.onFiles.size() == 1) return "the file's integrated loudness";
    return c.match == "loudest" ? "the loudest of the " + count + " files"
                                : "the mean integrated loudness of the " + count + " files";
}

std::string lufsOf(double lufs) { return fixed(lufs, 2) + " LUFS"; }

std::string targetText(const TuningCommand& c, double target, const TargetOutcome& o) {
    const TargetSearch::Result& r = o.result;
    std::string text = "\ntarget " + lufsOf(target) + ", matched by " + matchText(c) + ": makeup " +
                       r.makeupText + " dB (Q12 " + std::to_string(r.makeupQ12) + ") gives " +
                       lufsOf(r.lufs) + " after " + std::to_string(r.steps.size()) +
                       " measurements\n";
    // Missing the target is not an error here: the value is still printed and the exit code stays
    // kExitOk. This line, or "reached" in the JSON, is what tells the user.
    if (!r.reached) text += "  not reached: " + r.note + "\n";
    // File i belongs to loudness i. Testing both sizes ends the list early, instead of reading
    // past the end, if fewer loudness figures than files came back.
    for (size_t i = 0; i < c.onFiles.size() && i < o.fileLufs.size(); ++i) {
        text += "  " + lufsOf(o.fileLufs[i]) + "  " + c.onFiles[i] + "\n";
    }
    return text;
}

// Adds the search to the JSON that buildJson wrote by parsing it and setting one more member. The
// ordered type keeps the existing members in their order, with "target" after them. The parse
// throws on malformed text, so built must be one complete JSON document.
std::string withTargetJson(const std::string& built, const TuningCommand& c, double target,
                           const TargetOutcome& o) {
    using json = nlohmann::ordered_json;
    // JSON has no way to write infinity or NaN, and a loudness can be minus infinity, as for
    // silence. Such figures become null.
    const auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
    json j = json::parse(built);
    json files = json::array();
    for (size_t i = 0; i < c.onFiles.size() && i < o.fileLufs.size(); ++i) {
        files.push_back({{"file", c.onFiles[i]}, {"integrated_lufs", number(o.fileLufs[i])}});
    }
    json steps = json::array();
    for (const TargetSearch::Step& step : o.result.steps) {
        steps.push_back(
            {{"value", step.value}, {"makeup_q12", step.makeupQ12}, {"lufs", number(step.lufs)}});
    }
    j["target"] = {{"lufs", target},
                   {"match", c.onFiles.size() == 1 ? "file" : c.match},
                   {"reached", o.result.reached},
                   {"note", o.result.note},
                   {"makeup_db", o.result.makeupText},
                   {"makeup_q12", o.result.makeupQ12},
                   {"result_lufs", number(o.result.lufs)},
                   {"files", files},
                   {"steps", steps}};
    // File names can hold bytes that are not UTF-8, and the default error handler would throw on
    // them. With replace they come out as the Unicode replacement character, so the JSON is still
    // written.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Each step runs only while s is ok, and all failures leave through the one fail call below.
// Standard output is written last, so a failed build or search never leaves half a report there.
int runBuild(const TuningCommand& c) {
    BuildRequest r;
    Status s = readBuildRequest(c.options, r);
    double target = 0.0;
    const bool targeted = !c.targetLufs.empty();
    // The 0.0 that target starts with is not a default target: target is used only where targeted
    // is true.
    if (s.isOk()) s = readOptionNumber("--target-lufs", c.targetLufs, false, target);
    // Comes before the build and the search, so a wrong mix of options is reported before any
    // audio file is processed.
    if (s.isOk()) s = checkTargetOptions(c);
    BuildResult result;
    // With a target, this first build supplies the tuning the search starts from, holding the
    // user's other fields. Without one, it is the final result.
    if (s.isOk()) s = buildTuning(r, result);
    TargetOutcome outcome;
    if (s.isOk() && targeted) {
        const TargetMatch match = c.match == "loudest" ? TargetMatch::Loudest : TargetMatch::Mean;
        s = searchTargetLoudness(result.value, target, c.onFiles, FileSettings{}, match, outcome);
        // The offer, explained and rounded as any other built value.
        if (s.isOk()) {
            // Taking the gain from the search's text sends the same decimal figure that is
            // reported through the builder. No end pointer is checked; the comparison of the two
            // values below is the guard against a gain that does not lead back to the searched
            // value.
            r.makeupDb = std::strtod(outcome.result.makeupText.c_str(), nullptr);
            s = buildTuning(r, result);
        }
        // The loudness figures were measured with the searched value. If the rebuilt one differed,
        // the report would pair those figures with a tuning that was never measured, so the
        // command fails instead.
        if (s.isOk() && result.value != outcome.result.value) {
            s = Status::failure("the searched value " + sn::quoted(outcome.result.value) +
                                " does not build back (" + sn::quoted(result.value) + ")");
        }
    }
    if (!s.isOk()) return fail(s, c.json);
    std::string text;
    if (c.json) {
        text = buildJson(result);
        if (targeted) text = withTargetJson(text, c, target, outcome);
    } else {
        // The value stands alone on the first line, so a script can take that line and ignore the
        // rest.
        text = result.value + "\n\nrounding:\n";
        for (const std::string& line : result.rounding) text += "  " + line + "\n";
        if (targeted) text += targetText(c, target, outcome);
        text += "\n" + explainText(result.explanation);
    }
    const Status printed = emit(stdout, text);
    return printed.isOk() ? kExitOk : fail(printed);
}

// Options and values are all checked before the first output is written. The CSV comes before the
// picture, so when plotting fails a CSV already written stays. The curve command has no --json
// flag, which is why fail is called without one.
int runCurve(const TuningCommand& c) {
    if (c.plot.empty() && c.csv.empty()) {
        return fail(Status::usage("tuning curve needs --plot FILE.png|FILE.svg or --csv FILE"));
    }
    // Both outputs would land in the same stream, CSV text followed by picture bytes, and neither
    // could be read back.
    if (c.plot == kStdStream && c.csv == kStdStream) {
        return fail(Status::usage("--plot and --csv cannot both be '-' (standard output)"));
    }
    if (!c.plot.empty()) {
        const Status s = checkPlotFile("--plot", c.plot);
        if (!s.isOk()) return fail(s);
    }
    // One slot per VALUE in the order typed, so the CSV and the plot receive the tunings in that
    // order. The first rejected value ends the command.
    std::vector<Explanation> tunings(c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
        const Status s = explainTuning(c.values[i], tunings[i]);
        if (!s.isOk()) return fail(s);
    }
    if (!c.csv.empty()) {
        const Status s = writeFile(c.csv, curveCsv(tunings));
        if (!s.isOk()) return fail(s);
    }
    if (!c.plot.empty()) {
        // The curve reaches the plotter through a temporary file. data has to stay in scope until
        // runPlot returns, because the plot is given its path and not its contents.
        TempFile data;
        Status s = data.create(".json");
        if (s.isOk()) s = data.write(curvePlotJson(tunings));
        if (s.isOk()) s = runPlot("curve", data.path(), c.plot);
        if (!s.isOk()) return fail(s);
    }
    return kExitOk;
}

}  // namespace

// CLI11 keeps references to the fields of c and fills them during parsing, so c must outlive the
// parse and stay at the same address. The subcommand pointers stored in c belong to app and are
// valid only as long as it is.
void registerTuning(CLI::App& app, TuningCommand& c) {
    c.app = app.add_subcommand(
        "tuning", "make a tuning visible: explain a value, build one, plot its static curve");
    // Exactly one subcommand is required, so a bare "tuning" or a misspelled command is a parse
    // error, which tuningUsageError then puts into words.
    c.app->require_subcommand(1, 1);
    c.explain = c.app->add_subcommand(
        "explain",
        "run the library's reader on VALUE and show, field by field, what it read and applied, "
        "in dBFS, ratios and dB (exit 2 when the reader rejects VALUE)");
    c.explain->add_option("value", c.value, "the tuning value")->required()->type_name("VALUE");
    c.explain->add_flag("--json", c.json, "print JSON")->disable_flag_override();

    c.build = c.app->add_subcommand(
        "build",
        "print the tuning value for a curve in engineer's units, the rounding it needed, and "
        "its explanation; an option left out keeps the built-in tuning's field");
    // The numbers are bound as strings, so an option left out stays empty and can be told from a
    // typed 0. Converting them is left to readBuildRequest.
    c.build->add_option("--makeup", c.options.makeup, "makeup gain, 0 to 30 dB")->type_name("DB");
    c.build->add_option("--comp-dbfs", c.options.compDbfs, "compressor threshold, dBFS")
        ->type_name("DB");
    c.build->add_option("--comp-ratio", c.options.compRatio, "compressor ratio, 1 or more, or inf")
        ->type_name("R");
    c.build->add_option("--limit-dbfs", c.options.limitDbfs, "limiter threshold, dBFS")
        ->type_name("DB");
    c.build->add_option("--limit-ratio", c.options.limitRatio, "limiter ratio, 1 or more, or inf")
        ->type_name("R");
    c.build->add_flag("--prefilter", c.options.preFilter, "switch the 350 Hz pre-filter on")
        ->disable_flag_override();
    c.build->add_flag("--drc", c.options.drc, "DRC mode (0 dB makeup, no pre-filter)")
        ->disable_flag_override();
    c.build->add_option("--bias", c.options.bias, "24-bit gain bias, dB")->type_name("DB");
    c.build
        ->add_option("--target-lufs", c.targetLufs,
                     "search the makeup gain that brings the files of --on to this integrated "
                     "loudness, each step processed by the library as process would")
        ->type_name("L");
    // A vector option takes words until the next option: "--on a.wav b.wav --match loudest" gives
    // two files.
    c.build->add_option("--on", c.onFiles, "the files for --target-lufs")->type_name("FILE");
    c.build
        ->add_option("--match", c.match,
                     "with several files: meet the target with their mean integrated loudness "
                     "(mean, the default) or with the loudest file (loudest)")
        ->type_name("mean|loudest");
    c.build->add_flag("--json", c.json, "print JSON")->disable_flag_override();

    c.curve = c.app->add_subcommand(
        "curve",
        "draw the static input -> output level curve of the 16-bit and 24-bit paths of each "
        "VALUE (-90 to 0 dBFS), computed by the library's gain curve");
    c.curve->add_option("values", c.values, "one or more tuning values")
        ->required()
        ->type_name("VALUE");
    c.curve->add_option("--plot", c.plot, "the picture: FILE.png or FILE.svg ('-': PNG to stdout)")
        ->type_name("FILE");
    c.curve->add_option("--csv", c.csv, "the curve as CSV ('-' for standard output)")
        ->type_name("FILE");
    // runTuning and tuningUsageError follow c.fit.app without a null test, so this registration
    // has to come before either is called.
    registerFit(*c.app, c.fit);
}

// Once tuning is known to have been parsed, every path sets message and returns true. On false,
// message is untouched and the caller words the error itself.
bool tuningUsageError(const CLI::ParseError& error, const TuningCommand& c,
                      const std::vector<std::string>& args, std::string& message) {
    if (c.app == nullptr || !c.app->parsed()) return false;
    CLI::App* sub = nullptr;
    for (CLI::App* s : {c.explain, c.build, c.curve, c.fit.app}) {
        if (s->parsed()) sub = s;
    }
    const bool required = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
    if (sub == nullptr) {
        // The word after "tuning", if any.
        std::string word;
        // Writing the bound as i + 1 keeps args[i + 1] in range and also holds for an empty list,
        // where size() - 1 would wrap around. For "tuning explian" the word is "explian"; for
        // "tuning" alone the loop never runs and the word stays empty.
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "tuning") {
                word = args[i + 1];
                break;
            }
        }
        if (!word.empty() && word[0] != '-') {
            message = "unknown tuning command '" + word + "' (explain, build, curve or fit)";
        } else {
            message = "tuning needs a command: explain, build, curve or fit";
        }
        return true;
    }
    const std::string name = "tuning " + sub->get_name();
    // The required arguments registered above are the VALUE of explain and the VALUEs of curve,
    // and the wording relies on that. A required option added to one of them would be reported as
    // a missing VALUE.
    if (required) {
        message = name + (sub == c.curve ? " needs at least one VALUE" : " needs a VALUE");
        return true;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = sub->remaining();
        const std::string first = extras.empty() ? std::string() : extras.front();
        // An option is named without its value: "--plto=a.png" is cut at the equals sign to
        // "--plto". With no equals sign, find gives npos and substr keeps the whole word.
        if (!first.empty() && first[0] == '-') {
            message = "unknown option " + first.substr(0, first.find('=')) + " for " + name;
        } else {
            message = "unexpected argument '" + first + "' for " + name;
        }
        return true;
    }
    const std::string what = error.what();
    // Recognizes CLI11's message by its words. "--csv: 1 required FILE missing" is cut at the
    // colon and becomes "option --csv needs a value".
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos) {
        message = "option " + what.substr(0, what.find(':')) + " needs a value";
        return true;
    }
    message = what;
    return true;
}

// Expects a parse that succeeded. The parser then guarantees one subcommand, so the last return is
// only reached if one is registered without a branch here.
int runTuning(TuningCommand& c) {
    if (c.explain->parsed()) return runExplain(c);
    if (c.build->parsed()) return runBuild(c);
    if (c.curve->parsed()) return runCurve(c);
    if (c.fit.app->parsed()) return runFit(c.fit);
    return kExitUsage;
}

}  // namespace sn::cli
