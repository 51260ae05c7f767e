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

namespace py = pybind11;

namespace {

constexpr char kDefaultTuning[] = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0";

using LogLines = std::vector<std::tuple<int, std::string, std::string>>;

void collectLine(void* user, int priority, const char* tag, const char* text) {
    try {
        static_cast<LogLines*>(user)->emplace_back(priority, tag, text);
    } catch (...) {
        // A line that cannot be stored is dropped; the parse goes on.
    }
}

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
            if (!last.empty()) message += " (" + last + ")";
        }
        throw py::value_error(message);
    }
    return t;
}

void raiseFor(int status, const char* what) {
    if (status == MAV_SN_OK) return;
    const std::string message = std::string(what) + ": " + mav_sn_strerror(status);
    if (status == MAV_SN_ERR_NO_MEMORY) throw std::bad_alloc();  // MemoryError
    throw py::value_error(message);
}

const char* dtypeName(int pcmType) {
    switch (pcmType) {
        case MAV_SN_PCM_16: return "int16";
        case MAV_SN_PCM_24_PACKED: return "uint8";
        default: return "int32";
    }
}

class Normalizer {
public:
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
        config.pcm_type = pcmType;
        config.channels = channels;
        config.sample_rate = rate;
        raiseFor(mav_sn_configure(mHandle.get(), &config), "configure");
        const mav_sn_tuning t = parseOrRaise(tuning, mTuningLog);
        raiseFor(mav_sn_tuning_apply(mHandle.get(), &t), "tuning");
        mTuning = t;
        mPcmType = pcmType;
        mChannels = channels;
        mRate = rate;
    }

    py::array process(const py::object& block) {
        if (!py::isinstance<py::array>(block)) {
            throw py::value_error(std::string("expected a numpy array of ") + dtypeName(mPcmType) +
                                  " samples, not " +
                                  std::string(py::str(py::type::of(block).attr("__name__"))));
        }
        const auto input = py::reinterpret_borrow<py::array>(block);
        checkShape(input);
        const auto frames = static_cast<int>(input.shape(0));
        // Same dtype checked above; this only makes the memory C-contiguous if it is not.
        py::array in = py::array::ensure(input, py::array::c_style);
        if (!in) throw py::value_error("input cannot be made C-contiguous");
        std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
        py::array out(input.dtype(), shape);
        const void* src = in.data();
        void* dst = out.mutable_data();
        int status;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mMutex);
            status = mav_sn_process(mHandle.get(), src, dst, frames);
        }
        raiseFor(status, "process");
        return out;
    }

    void reset() {
        int status;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mMutex);
            status = mav_sn_reset(mHandle.get());
        }
        raiseFor(status, "reset");
    }

    py::dict config() {
        mav_sn_config c;
        mav_sn_config_init(&c);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            raiseFor(mav_sn_get_config(mHandle.get(), &c), "config");
        }
        py::dict d;
        d["pcm_type"] = c.pcm_type;
        d["channels"] = c.channels;
        d["rate"] = c.sample_rate;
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
    py::dict tuning() const { return tuningDict(mTuning); }
    const LogLines& tuningLog() const { return mTuningLog; }

private:
    void checkShape(const py::array& a) const {
        const char* want = dtypeName(mPcmType);
        // Equivalent to the native type, byte order included ('>i2' is not int16 here).
        const bool dtypeOk = mPcmType == MAV_SN_PCM_16 ? py::isinstance<py::array_t<int16_t>>(a)
                             : mPcmType == MAV_SN_PCM_24_PACKED
                                 ? py::isinstance<py::array_t<uint8_t>>(a)
                                 : py::isinstance<py::array_t<int32_t>>(a);
        if (!dtypeOk) {
            throw py::value_error("pcm_type " + std::to_string(mPcmType) + " takes " + want +
                                  " samples, not " + std::string(py::str(a.dtype())));
        }
        const bool packed = mPcmType == MAV_SN_PCM_24_PACKED;
        const py::ssize_t ndim = packed ? 3 : 2;
        const std::string form = packed ? "(frames, channels, 3)" : "(frames, channels)";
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
        if (a.shape(0) > INT_MAX) throw py::value_error("too many frames for one block");
    }

    std::unique_ptr<mav_sn_normalizer, void (*)(mav_sn_normalizer*)> mHandle;
    std::mutex mMutex;  // one C call at a time on the handle, whatever Python threads do
    mav_sn_tuning mTuning{};
    LogLines mTuningLog;
    int mPcmType = 0;
    int mChannels = 2;
    int mRate = 44100;
};

}  // namespace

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
    m.def(
        "parse_tuning",
        [](const std::string& value) -> std::tuple<py::object, LogLines> {
            LogLines lines;
            mav_sn_tuning t{};
            const int status = mav_sn_tuning_parse(value.c_str(), &t, &collectLine, &lines);
            if (status == MAV_SN_ERR_NO_MEMORY) throw std::bad_alloc();
            if (status != MAV_SN_OK) return {py::none(), lines};
            return {tuningDict(t), lines};
        },
        py::arg("value"),
        "Parses a tuning value. Returns (dict, log) on success and (None, log) when the\n"
        "value is rejected; log is a list of (priority, tag, text).");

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
