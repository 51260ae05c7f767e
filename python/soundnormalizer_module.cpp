// SPDX-License-Identifier: Apache-2.0
// Python package `soundnormalizer`: the C interface (soundnormalizer.h) with numpy arrays.
// Every check happens before the C call and raises ValueError; the processing itself runs
// without the GIL, one call at a time per Normalizer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "soundnormalizer.h"
#if MAV_SN_PYTHON_FIT
#include "soundnormalizer_fit.h"
#endif

namespace py = pybind11;

namespace {

// Exposes the normalizer's C interface to Python: a stateful Normalizer class, a tuning parser
// and, when MAV_SN_PYTHON_FIT is set, functions that fit or evaluate tunings on a set of inputs. A
// Normalizer is configured and tuned in its constructor, after which process() checks each array,
// hands its memory to the C call and returns a new array. C status codes become Python exceptions
// on the way back. The long C calls release the GIL, so a mutex in each Normalizer guards the
// handle they share.
constexpr char kDefaultTuning[] = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0";

using LogLines = std::vector<std::tuple<int, std::string, std::string>>;

// Callback for the C tuning parser; user must point to the LogLines that the caller passed along.
// The strings are copied into the list, so they need not outlive the call.
void collectLine(void* user, int priority, const char* tag, const char* text) {
    try {
        // Storing a line can throw when memory runs out, and an exception must not unwind through
        // the C caller.
        static_cast<LogLines*>(user)->emplace_back(priority, tag, text);
    } catch (...) {
        // A line that cannot be stored is dropped; the parse goes on.
    }
}

// Converts the C struct's integer flags to Python bools and leaves the numbers as they are, so
// callers can test d["enabled"] directly.
py::dict tuningDict(const mav_sn_tuning& t) {
    py::dict d;
    d["enabled"] = t.enabled != 0;
    d["drc_mode"] = t.drc_mode != 0;
    d["makeup_gain_db"] = t.makeup_gain_db;
    d["pre_filter"] = t.pre_filter != 0;
    d["limiter_threshold"] = t.limiter_threshold;
    d["limiter_slope"] = t.limiter_slope;
    d["compressor_threshold"] = t.compressor_threshold;
    d["compressor_slope"] = t.compressor_slope;
    d["gain_bias24_db"] = t.gain_bias24_db;
    return d;
}

// Parses `value`; on failure raises ValueError naming the status and the reader's last line
// (MemoryError when memory ran out, as everywhere in this module).
mav_sn_tuning parseOrRaise(const std::string& value, LogLines& lines) {
    // The lines are collected even when parsing succeeds; the caller keeps them through the lines
    // argument.
    mav_sn_tuning t{};
    const int status = mav_sn_tuning_parse(value.c_str(), &t, &collectLine, &lines);
    if (status == MAV_SN_ERR_NO_MEMORY) throw std::bad_alloc();
    if (status != MAV_SN_OK) {
        std::string message = "tuning '" + value + "' rejected: " + mav_sn_strerror(status);
        if (!lines.empty()) {
            // The reader ends its lines with " \n": the message shows the text without it
            // (the log keeps the lines as they were written).
            std::string last = std::get<2>(lines.back());
            while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
            // A last line made up only of spaces and newlines is empty by now and adds no empty
            // parentheses to the message.
            if (!last.empty()) message += " (" + last + ")";
        }
        throw py::value_error(message);
    }
    return t;
}

// Turns a C status into an exception and returns normally on success. The text starts with what,
// so a failed block reads "process: " followed by the library's description.
void raiseFor(int status, const char* what) {
    if (status == MAV_SN_OK) return;
    const std::string message = std::string(what) + ": " + mav_sn_strerror(status);
    // pybind11 translates std::bad_alloc to MemoryError, which keeps memory exhaustion distinct
    // from bad arguments.
    if (status == MAV_SN_ERR_NO_MEMORY) throw std::bad_alloc();  // MemoryError
    throw py::value_error(message);
}

// Names the numpy dtype for error messages; it must agree with the checks in checkShape(). The
// default covers both types that store a sample in 32 bits.
const char* dtypeName(int pcmType) {
    switch (pcmType) {
        case MAV_SN_PCM_16: return "int16";
        case MAV_SN_PCM_24_PACKED: return "uint8";
        default: return "int32";
    }
}

// Owns one C normalizer and the settings it was built with. Rate, channels and PCM type are fixed
// after construction, so process() can check arrays against them without taking the lock.
class Normalizer {
public:
    // Checks the arguments, configures the handle, then parses and applies the tuning. An
    // exception at any step frees the handle, since mHandle is already constructed and its
    // destructor runs.
    Normalizer(int rate, int channels, int pcmType, const std::string& tuning)
        : mHandle(mav_sn_create(), &mav_sn_destroy) {
        if (!mHandle) throw std::bad_alloc();
        if (pcmType < 0 || pcmType > 3) {
            throw py::value_error("pcm_type must be 0 to 3, not " + std::to_string(pcmType));
        }
        if (channels != 1 && channels != 2 && channels != 6 && channels != 8) {
            throw py::value_error("channels must be 1, 2, 6 or 8, not " + std::to_string(channels));
        }
        if (rate <= 0) throw py::value_error("rate must be positive, not " + std::to_string(rate));
        mav_sn_config config;
        mav_sn_config_init(&config);
        // Set after the init call, so that it cannot overwrite the three values chosen here.
        config.pcm_type = pcmType;
        config.channels = channels;
        config.sample_rate = rate;
        raiseFor(mav_sn_configure(mHandle.get(), &config), "configure");
        // A rejected tuning raises here, so no Normalizer exists without a valid one. The log is
        // filled in either case and stays readable through tuning_log after success.
        const mav_sn_tuning t = parseOrRaise(tuning, mTuningLog);
        raiseFor(mav_sn_tuning_apply(mHandle.get(), &t), "tuning");
        mTuning = t;
        mPcmType = pcmType;
        mChannels = channels;
        mRate = rate;
    }

    // Validates the array, makes it contiguous if needed and runs the C call into a fresh output
    // array. The input is never the destination, so the caller's samples stay as they were.
    py::array process(const py::object& block) {
        // Lists and other sequences are refused rather than converted, because numpy would pick
        // their dtype and the samples might not have the width this PCM type needs.
        if (!py::isinstance<py::array>(block)) {
            throw py::value_error(std::string("expected a numpy array of ") + dtypeName(mPcmType) +
                                  " samples, not " +
                                  std::string(py::str(py::type::of(block).attr("__name__"))));
        }
        const auto input = py::reinterpret_borrow<py::array>(block);
        checkShape(input);
        // Cannot overflow: checkShape() has already refused more than INT_MAX frames.
        const auto frames = static_cast<int>(input.shape(0));
        // Same dtype checked above; this only makes the memory C-contiguous if it is not.
        py::array in = py::array::ensure(input, py::array::c_style);
        if (!in) throw py::value_error("input cannot be made C-contiguous");
        // Taken from the input, so packed samples keep their third dimension: (480, 2, 3) in gives
        // (480, 2, 3) out.
        std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
        py::array out(input.dtype(), shape);
        // Both pointers are fetched while the GIL is held; in and out keep the memory alive during
        // the call below.
        const void* src = in.data();
        void* dst = out.mutable_data();
        int status;
        {
            // The GIL is released before the mutex is awaited. Waiting with the GIL held would
            // stall every Python thread until another block is finished. At the end of the scope
            // the mutex is unlocked first, then the GIL is taken back.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mMutex);
            status = mav_sn_process(mHandle.get(), src, dst, frames);
        }
        // Raised outside the scope above, because building a Python exception needs the GIL.
        raiseFor(status, "process");
        return out;
    }

    // Restarts the C state under the same lock as process(), so a reset from another thread falls
    // between two blocks and not inside one.
    void reset() {
        int status;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mMutex);
            status = mav_sn_reset(mHandle.get());
        }
        raiseFor(status, "reset");
    }

    // Asks the handle for its settings instead of returning the constructor's arguments, so the
    // result shows what the library is using now.
    py::dict config() {
        mav_sn_config c;
        mav_sn_config_init(&c);
        {
            // The GIL stays held while waiting here. That cannot deadlock with process() or
            // reset(), which give up the mutex before they ask for the GIL again.
            std::lock_guard<std::mutex> lock(mMutex);
            raiseFor(mav_sn_get_config(mHandle.get(), &c), "config");
        }
        py::dict d;
        d["pcm_type"] = c.pcm_type;
        d["channels"] = c.channels;
        d["rate"] = c.sample_rate;
        // pre_filter and bias_check are bit masks with one bit per processing path, so each is
        // split into two Python bools.
        d["pre_filter_16"] = (c.pre_filter & MAV_SN_PATH_16) != 0;
        d["pre_filter_24"] = (c.pre_filter & MAV_SN_PATH_24) != 0;
        d["bias_check_pending_16"] = (c.bias_check & MAV_SN_PATH_16) != 0;
        d["bias_check_pending_24"] = (c.bias_check & MAV_SN_PATH_24) != 0;
        d["makeup_gain_db"] = c.makeup_gain_db;
        d["gain_bias24_db"] = c.gain_bias24_db;
        d["limiter_threshold"] = c.limiter_threshold;
        d["limiter_slope"] = c.limiter_slope;
        d["compressor_threshold"] = c.compressor_threshold;
        d["compressor_slope"] = c.compressor_slope;
        return d;
    }

    int rate() const { return mRate; }
    int channels() const { return mChannels; }
    int pcmType() const { return mPcmType; }
    // Built from the struct parsed in the constructor; each access gives a new dict, so changing
    // it has no effect on the normalizer.
    py::dict tuning() const { return tuningDict(mTuning); }
    const LogLines& tuningLog() const { return mTuningLog; }

private:
    // Raises ValueError unless the array matches the PCM type, the channel count and the frame
    // limit. It must pass before the C call, which gets only a raw pointer and a frame count and
    // cannot see the array's real size.
    void checkShape(const py::array& a) const {
        const char* want = dtypeName(mPcmType);
        // Equivalent to the native type, byte order included ('>i2' is not int16 here).
        const bool dtypeOk = mPcmType == MAV_SN_PCM_16 ? py::isinstance<py::array_t<int16_t>>(a)
                             : mPcmType == MAV_SN_PCM_24_PACKED
                                 ? py::isinstance<py::array_t<uint8_t>>(a)
                                 : py::isinstance<py::array_t<int32_t>>(a);
        // The dtype comes first, so an array of the wrong sample type is reported as such,
        // whatever its shape.
        if (!dtypeOk) {
            throw py::value_error("pcm_type " + std::to_string(mPcmType) + " takes " + want +
                                  " samples, not " + std::string(py::str(a.dtype())));
        }
        const bool packed = mPcmType == MAV_SN_PCM_24_PACKED;
        const py::ssize_t ndim = packed ? 3 : 2;
        const std::string form = packed ? "(frames, channels, 3)" : "(frames, channels)";
        // The number of dimensions is settled before shape(1) and shape(2) are read. Mono also
        // needs two: (480, 1) is accepted, (480,) is not.
        if (a.ndim() != ndim) {
            throw py::value_error("expected an array shaped " + form + ", got " +
                                  std::to_string(a.ndim()) + " dimensions");
        }
        if (a.shape(1) != mChannels) {
            throw py::value_error("expected " + std::to_string(mChannels) + " channels (shape " +
                                  form + "), got " + std::to_string(a.shape(1)));
        }
        if (packed && a.shape(2) != 3) {
            throw py::value_error("packed 24-bit samples are 3 bytes: expected shape " + form +
                                  ", got last dimension " + std::to_string(a.shape(2)));
        }
        // The C call takes the frame count as an int, so a larger value would be cut off by the
        // cast in process().
        if (a.shape(0) > INT_MAX) throw py::value_error("too many frames for one block");
    }

    // Carries the C destroy function as its deleter, so the handle is freed exactly once, also
    // when the constructor throws.
    std::unique_ptr<mav_sn_normalizer, void (*)(mav_sn_normalizer*)> mHandle;
    std::mutex mMutex;  // one C call at a time on the handle, whatever Python threads do
    mav_sn_tuning mTuning{};
    // Filled once by the constructor's parse and not changed afterwards, so it is read without the
    // lock.
    LogLines mTuningLog;
    int mPcmType = 0;
    int mChannels = 2;
    int mRate = 44100;
};

#if MAV_SN_PYTHON_FIT
// One input of fit()/evaluate(): a path (str or os.PathLike), or (array, rate) with an int16
// or floating-point array of shape (frames,) or (frames, channels).
struct FitArgs {
    // Parallel to inputs, one entry each. An array input has an empty path and a path input an
    // empty name; the empty string marks the field that does not apply.
    std::vector<std::string> paths, names, classes;
    std::vector<py::array> arrays;  // kept alive while the C call reads them
    std::vector<mav_sn_fit_input> inputs;
};

// Appends one input to all the parallel lists. The string pointers in the C struct are left null
// here, because later additions can move the strings; runFit() sets them once the lists are
// complete.
void addInput(FitArgs& args, const py::handle& item, const std::string& cls, size_t index) {
    mav_sn_fit_input in{};
    args.classes.push_back(cls);
    if (py::isinstance<py::tuple>(item)) {
        const py::tuple t = item.cast<py::tuple>();
        if (t.size() != 2) throw py::value_error("an array input is (array, rate)");
        py::array a = py::array::ensure(t[0]);
        if (!a) throw py::value_error("an array input is (array, rate)");
        if (a.ndim() != 1 && a.ndim() != 2)
            throw py::value_error("arrays are (frames,) or (frames, channels)");
        // A one-dimensional array counts as mono: shape (48000,) gives 48000 frames of 1 channel.
        in.frames = a.shape(0);
        in.channels = a.ndim() == 2 ? static_cast<int32_t>(a.shape(1)) : 1;
        in.sample_rate = t[1].cast<int32_t>();
        // int16 samples are passed on as they are, while other arrays go through float, so float64
        // is narrowed to float32. c_style makes the samples of a frame adjacent, copying only
        // where the layout requires it.
        if (py::isinstance<py::array_t<int16_t>>(a)) {
            auto c = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(a);
            args.arrays.push_back(c);
            in.samples16 = c.data();
        } else {
            auto c = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
            if (!c) throw py::value_error("arrays are int16 or floating point");
            // Adds a reference to the converted array, which may be a temporary copy; without it
            // the data pointer would dangle when c goes out of scope.
            args.arrays.push_back(c);
            in.samples_float = c.data();
        }
        // The number is the position among all inputs, paths included: an array that follows one
        // path is "array 1".
        args.names.push_back("array " + std::to_string(index));
        args.paths.emplace_back();
    } else {
        // os.fspath accepts str and path objects and raises TypeError for other things, such as a
        // number.
        args.paths.push_back(py::str(py::module_::import("os").attr("fspath")(item)));
        args.names.emplace_back();
    }
    args.inputs.push_back(in);
}

// Shared by fit() and evaluate(): an empty evaluate list means a search, a filled one means that
// the given values are measured. It gathers the inputs, fills the options, runs the C call without
// the GIL and turns its JSON into a dict.
py::object runFit(const py::object& inputs, const py::object& classes,
                  const std::vector<std::string>& evaluate, const py::object& base,
                  const py::object& fields, double target, double window, double maxTruePeak,
                  double maxFullScale, double maxLraLoss, int jobs, int pcmType, int block,
                  double cacheMb, int maxEvaluations) {
    FitArgs args;
    size_t index = 0;
    if (!inputs.is_none()) {
        // Inputs given without a class get the empty class name. The index runs on into the
        // classes below, so array names stay unique across both.
        for (const py::handle item : inputs) addInput(args, item, "", index++);
    }
    if (!classes.is_none()) {
        for (const auto& [name, members] : classes.cast<py::dict>()) {
            for (const py::handle item : members) addInput(args, item, py::str(name), index++);
        }
    }
    // The lists no longer grow from here on, so pointers into their strings stay valid until args
    // is destroyed at the end of the function.
    for (size_t i = 0; i < args.inputs.size(); ++i) {
        if (!args.paths[i].empty()) args.inputs[i].path = args.paths[i].c_str();
        if (!args.names[i].empty()) args.inputs[i].name = args.names[i].c_str();
        args.inputs[i].cls = args.classes[i].c_str();
    }
    mav_sn_fit_options o;
    mav_sn_fit_options_init(&o);
    // These strings are declared at function level because the options keep only pointers to them,
    // which must hold until the C call returns.
    const std::string baseText = base.is_none() ? std::string() : base.cast<std::string>();
    const std::string fieldsText = fields.is_none() ? std::string() : fields.cast<std::string>();
    // None leaves the pointer as the init call set it, which differs from passing an empty string.
    if (!base.is_none()) o.base = baseText.c_str();
    if (!fields.is_none()) o.fields = fieldsText.c_str();
    o.target_lufs = target;
    o.window_lu = window;
    o.max_true_peak_dbtp = maxTruePeak;
    o.max_full_scale_per_minute = maxFullScale;
    o.max_lra_loss_lu = maxLraLoss;
    o.threads = jobs;
    o.pcm_type = pcmType;
    o.block = block;
    // Written as a negated comparison so that NaN is refused too; converting NaN or a negative
    // value to an unsigned integer is undefined.
    if (!(cacheMb >= 0.0)) throw py::value_error("cache_mb must be 0 or more");
    // Mebibytes to bytes: the default of 2048.0 becomes 2147483648.
    o.cache_bytes = static_cast<uint64_t>(cacheMb * 1048576.0);
    if (maxEvaluations < 0) throw py::value_error("max_evaluations must be 0 or more");
    o.max_evaluations = maxEvaluations;
    std::vector<const char*> values;
    // Borrows the characters of evaluate, which the caller keeps alive for the whole call.
    for (const std::string& v : evaluate) values.push_back(v.c_str());
    char* json = nullptr;
    char* error = nullptr;
    int status = 0;
    {
        // Nothing in this scope touches a Python object: the C call sees only raw pointers, and
        // args holds the references behind them.
        py::gil_scoped_release release;
        status = mav_sn_fit(args.inputs.data(), args.inputs.size(), &o, values.data(),
                            values.size(), &json, &error);
    }
    // Copied before error is freed, so the exceptions below can still use the text. Without a
    // specific error text the status description is used.
    const std::string message = error != nullptr ? error : mav_sn_strerror(status);
    mav_sn_fit_free(error);
    if (status == MAV_SN_ERR_NO_MEMORY) throw std::bad_alloc();
    // Bad arguments become ValueError and remaining failures RuntimeError, so a caller can tell a
    // wrong call from a set that cannot be fitted.
    if (status == MAV_SN_ERR_INVALID_ARGUMENT) throw py::value_error(message);
    if (status != MAV_SN_OK) throw std::runtime_error(message);
    // Copied and freed before json.loads, so an exception from Python cannot leak the C buffer.
    const std::string text = json;
    mav_sn_fit_free(json);
    py::object result = py::module_::import("json").attr("loads")(text);
    // Only a search has a fitted value; it is also offered as "value", and "fitted" stays in the
    // dict.
    if (evaluate.empty()) result["value"] = result["fitted"];
    return result;
}
#endif

}  // namespace

// Runs once, at the first import. The constants come from the C header, so Python code and library
// agree on the PCM type numbers.
PYBIND11_MODULE(soundnormalizer, m) {
    m.doc() = "Fixed-point loudness normalizer (libmav_soundnormalizerV2) over its C interface.";
    m.attr("PCM_16") = static_cast<int>(MAV_SN_PCM_16);
    m.attr("PCM_24_IN_32") = static_cast<int>(MAV_SN_PCM_24_IN_32);
    m.attr("PCM_24_PACKED") = static_cast<int>(MAV_SN_PCM_24_PACKED);
    m.attr("PCM_24_IN_UPPER") = static_cast<int>(MAV_SN_PCM_24_IN_UPPER);
    m.attr("DEFAULT_TUNING") = kDefaultTuning;
    m.attr("__version__") = std::string(mav_sn_version());
    m.attr("__license__") = MAV_SN_LICENSE;

    m.def(
        "version", [] { return std::string(mav_sn_version()); }, "Runtime version of the library.");
    // Unlike the Normalizer constructor, this reports a rejected value by returning None, so a
    // caller can inspect the log without catching an exception. Running out of memory still
    // raises.
    m.def(
        "parse_tuning",
        [](const std::string& value) -> std::tuple<py::object, LogLines> {
            LogLines lines;
            mav_sn_tuning t{};
            const int status = mav_sn_tuning_parse(value.c_str(), &t, &collectLine, &lines);
            if (status == MAV_SN_ERR_NO_MEMORY) throw std::bad_alloc();
            // The log is returned with the None, as it is the place where the parser says what it
            // objected to.
            if (status != MAV_SN_OK) return {py::none(), lines};
            return {tuningDict(t), lines};
        },
        py::arg("value"),
        "Parses a tuning value. Returns (dict, log) on success and (None, log) when the\n"
        "value is rejected; log is a list of (priority, tag, text).");

#if MAV_SN_PYTHON_FIT
    const char* fitDoc =
        "inputs: paths of files or folders (read as soundnormalizer reads them), or (array,\n"
        "rate) with an int16 or float array of shape (frames,) or (frames, channels);\n"
        "classes: {name: [inputs]}. The objectives and defaults of `soundnormalizer tuning fit`.\n"
        "Returns the JSON result of `tuning fit --json` as a dict: 'values' has the per-file\n"
        "table of each value (before and after). Runs without the GIL, on `jobs` threads\n"
        "(0: every core). ValueError for a bad argument, RuntimeError when the set cannot be\n"
        "fitted (no input measurable).";
    m.def(
        "fit",
        [](const py::object& inputs, const py::object& classes, const py::object& base,
           const py::object& fields, double target, double window, double maxTruePeak,
           double maxFullScale, double maxLraLoss, int jobs, int pcmType, int block, double cacheMb,
           int maxEvaluations) {
            // The empty list in third place selects the search in runFit().
            return runFit(inputs, classes, {}, base, fields, target, window, maxTruePeak,
                          maxFullScale, maxLraLoss, jobs, pcmType, block, cacheMb, maxEvaluations);
        },
        py::arg("inputs") = py::none(), py::kw_only(), py::arg("classes") = py::none(),
        py::arg("base") = py::none(), py::arg("fields") = py::none(),
        py::arg("target_lufs") = -16.0, py::arg("window") = 1.0, py::arg("max_true_peak") = -1.0,
        py::arg("max_full_scale") = 0.0, py::arg("max_lra_loss") = 4.0, py::arg("jobs") = 0,
        py::arg("pcm_type") = -1, py::arg("block") = 480, py::arg("cache_mb") = 2048.0,
        py::arg("max_evaluations") = 150,
        (std::string("Fits one tuning value to a set; result['value'] is the value.\n") + fitDoc)
            .c_str());
    m.def(
        "evaluate",
        [](const std::vector<std::string>& values, const py::object& inputs,
           const py::object& classes, double target, double window, double maxTruePeak,
           double maxFullScale, double maxLraLoss, int jobs, int pcmType, int block,
           double cacheMb) {
            // Needed because runFit() takes an empty list as a request for a search; evaluate([])
            // would otherwise start a fit.
            if (values.empty()) throw py::value_error("evaluate needs at least one value");
            // No search takes place, so base and fields are passed as None and the evaluation
            // limit as 0.
            return runFit(inputs, classes, values, py::none(), py::none(), target, window,
                          maxTruePeak, maxFullScale, maxLraLoss, jobs, pcmType, block, cacheMb, 0);
        },
        py::arg("values"), py::arg("inputs") = py::none(), py::kw_only(),
        py::arg("classes") = py::none(), py::arg("target_lufs") = -16.0, py::arg("window") = 1.0,
        py::arg("max_true_peak") = -1.0, py::arg("max_full_scale") = 0.0,
        py::arg("max_lra_loss") = 4.0, py::arg("jobs") = 0, py::arg("pcm_type") = -1,
        py::arg("block") = 480, py::arg("cache_mb") = 2048.0,
        (std::string("The table and cost of given values on a set, without a search.\n") + fitDoc)
            .c_str());
#endif

    // The settings are exposed as read-only properties: changing the rate, channels, PCM type or
    // tuning means building a new Normalizer, which starts with fresh state.
    py::class_<Normalizer>(m, "Normalizer")
        .def(py::init<int, int, int, const std::string&>(), py::arg("rate"), py::arg("channels"),
             py::arg("pcm_type") = 0, py::arg("tuning") = std::string(kDefaultTuning),
             "rate in Hz; channels 1, 2, 6 (5.1) or 8 (7.1); pcm_type 0 to 3; tuning as the\n"
             "tuning property's value (ValueError when it is rejected).")
        .def("process", &Normalizer::process, py::arg("block"),
             "Processes one block and returns the result as a new array of the same shape:\n"
             "int16 (frames, channels) for pcm_type 0, int32 for 1 and 3, uint8\n"
             "(frames, channels, 3) for 2. The state carries over to the next block.")
        .def("reset", &Normalizer::reset, "Starts the processing afresh (same settings).")
        .def_property_readonly("config", &Normalizer::config, "Effective settings.")
        .def_property_readonly("tuning", &Normalizer::tuning, "The parsed tuning.")
        .def_property_readonly("tuning_log", &Normalizer::tuningLog,
                               "Log lines of the tuning parse: (priority, tag, text).")
        .def_property_readonly("rate", &Normalizer::rate)
        .def_property_readonly("channels", &Normalizer::channels)
        .def_property_readonly("pcm_type", &Normalizer::pcmType);
}
