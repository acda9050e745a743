// The buffer protocol of media atoms and PNG output of pictures.
//
// An image atom holds rows of pixels as the device-independent bitmap its source drew: blue,
// green, red (and a fourth byte at depth 32), bottom row first, rows not padded. Its buffer is
// shaped (height, width, 3) or (height, width, 4) with a negative row stride, so index [0] is
// the top row, as a viewer sees it; the bytes keep their order (channel 0 is blue). Depth 16
// is (height, width) of 16-bit 5-5-5 pixels, depth 8 (height, width) of bytes. An audio atom
// is (frames, channels) of its samples: uint8 at 8 bits, int16 at 16, int32 at 32; 24-bit
// samples are the plain bytes. Atom.raw() is the buffer's bytes in stored order.
//
// A view pins the atom's block (CoTaskMemPin): when the atom's source refills it with a block
// of another size or frees it, the view keeps the memory it was given, and the atom stays
// alive while any view lives.
#include "python/src/AtomBuffer.h"

#include <cstring>
#include <string>

#include "host/Pictures.h"
#include "python/src/ComObject.h"
#include "python/src/Errors.h"

namespace py = pybind11;

namespace zpy {

namespace {

struct Layout {
    enum class Kind { Empty, Image, Audio } kind = Kind::Empty;
    std::uint8_t* bits = nullptr;
    long long size = 0;
    int width = -1, height = -1, depth = -1;        // an image
    int channels = 0, rate = 0, bitsPerSample = 0;  // audio
};

// Calls a method without in-parameters and returns its out-values (the caller clears them).
std::vector<VARIANT> CallOuts(ComObject& o, const char* iface, const char* method) {
    const Face* face = o.FaceNamed(iface);
    const MethodDesc* m = face ? face->desc->Find(method) : nullptr;
    if (!m) throw ComFailure(E_NOINTERFACE, std::string(iface) + "." + method);
    std::vector<VARIANT> none, outs;
    Check(InvokeVariants(*face, *m, none, &outs, nullptr), std::string(iface) + "." + method);
    return outs;
}

long long AsInt(const VARIANT& v) {
    switch (v.vt) {
        case VT_I2: return v.iVal;
        case VT_I4:
        case VT_INT: return v.lVal;
        case VT_I8:
        case VT_INT_PTR: return v.llVal;
        default: return 0;
    }
}

Layout ReadLayout(ComObject& o) {
    Layout l;
    std::vector<VARIANT> bits = CallOuts(o, "IMediaAtom", "GetBits");
    l.bits = reinterpret_cast<std::uint8_t*>(static_cast<std::intptr_t>(AsInt(bits[0])));
    l.size = AsInt(bits[1]);
    for (VARIANT& v : bits) VariantClear(&v);
    if (o.FaceNamed("IMediaAtomImage")) {
        std::vector<VARIANT> info = CallOuts(o, "IMediaAtomImage", "GetImageInfo");
        l.kind = Layout::Kind::Image;
        l.width = int(AsInt(info[0]));
        l.height = int(AsInt(info[1]));
        l.depth = int(AsInt(info[2]));
        for (VARIANT& v : info) VariantClear(&v);
    } else if (o.FaceNamed("IMediaAtomAudio")) {
        std::vector<VARIANT> format = CallOuts(o, "IMediaAtomAudio", "GetFormat");
        l.kind = Layout::Kind::Audio;
        l.channels = int(AsInt(format[0]));
        l.rate = int(AsInt(format[1]));
        l.bitsPerSample = int(AsInt(format[2]));
        for (VARIANT& v : format) VariantClear(&v);
    }
    if (!l.bits || l.size <= 0) {
        l.bits = nullptr;
        l.size = 0;
    }
    return l;
}

// What a view describes: up to three dimensions over the atom's bytes.
struct Shape {
    int ndim = 1;
    Py_ssize_t shape[3] = {0, 0, 0};
    Py_ssize_t strides[3] = {1, 0, 0};
    Py_ssize_t itemsize = 1;
    const char* format = "B";
    Py_ssize_t offset = 0;  // of element [0, 0, 0] from the start of the block
    bool contiguous = true;
};

Shape ShapeOf(const Layout& l) {
    Shape s;
    s.shape[0] = static_cast<Py_ssize_t>(l.size);
    if (l.kind == Layout::Kind::Image && l.width > 0 && l.height > 0) {
        const int bytes = l.depth / 8;
        const long long rowBytes = static_cast<long long>(l.width) * bytes;
        const bool known = l.depth == 8 || l.depth == 16 || l.depth == 24 || l.depth == 32;
        if (known && rowBytes * l.height <= l.size) {
            s.contiguous = l.height == 1;
            s.offset = static_cast<Py_ssize_t>(rowBytes * (l.height - 1));  // the top row
            s.shape[0] = l.height;
            s.strides[0] = -static_cast<Py_ssize_t>(rowBytes);
            s.shape[1] = l.width;
            if (l.depth >= 24) {
                s.ndim = 3;
                s.strides[1] = bytes;
                s.shape[2] = bytes;
                s.strides[2] = 1;
            } else {
                s.ndim = 2;
                s.itemsize = bytes;
                s.strides[1] = bytes;
                s.format = l.depth == 16 ? "H" : "B";
            }
        }
    } else if (l.kind == Layout::Kind::Audio && l.channels > 0 &&
               (l.bitsPerSample == 8 || l.bitsPerSample == 16 || l.bitsPerSample == 32)) {
        const int bytes = l.bitsPerSample / 8;
        const long long frameBytes = static_cast<long long>(l.channels) * bytes;
        s.ndim = 2;
        s.itemsize = bytes;
        s.format = bytes == 1 ? "B" : bytes == 2 ? "h" : "i";
        s.shape[0] = static_cast<Py_ssize_t>(l.size / frameBytes);  // a partial frame is left out
        s.shape[1] = l.channels;
        s.strides[0] = static_cast<Py_ssize_t>(frameBytes);
        s.strides[1] = bytes;
    }
    return s;
}

struct ViewState {
    Shape shape;
    void* pinned = nullptr;
};

std::uint8_t g_emptyBlock[1];

int GetBuffer(PyObject* self, Py_buffer* view, int flags) {
    view->obj = nullptr;
    try {
        ComObject& o = py::handle(self).cast<ComObject&>();
        const Layout layout = ReadLayout(o);
        auto state = std::make_unique<ViewState>();
        state->shape = ShapeOf(layout);
        const Shape& s = state->shape;
        const bool wantStrides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES;
        const bool wantContiguous = (flags & PyBUF_ANY_CONTIGUOUS) == PyBUF_ANY_CONTIGUOUS ||
                                    (flags & PyBUF_C_CONTIGUOUS) == PyBUF_C_CONTIGUOUS ||
                                    (flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS;
        if (!s.contiguous && (!wantStrides || wantContiguous)) {
            PyErr_SetString(PyExc_BufferError,
                            "the image's rows are bottom-up: read it as a strided buffer "
                            "(memoryview, numpy.asarray) or take atom.raw() for the stored bytes");
            return -1;
        }
        if (layout.bits) {
            Check(CoTaskMemPin(layout.bits), "CoTaskMemPin");
            state->pinned = layout.bits;
        }
        std::uint8_t* base = layout.bits ? layout.bits : g_emptyBlock;
        Py_ssize_t count = 1;
        for (int i = 0; i < s.ndim; ++i) count *= s.shape[i];
        view->buf = base + s.offset;
        view->len = count * (s.ndim == 1 ? 1 : s.itemsize);
        view->readonly = 0;
        view->itemsize = s.ndim == 1 ? 1 : s.itemsize;
        view->format =
            (flags & PyBUF_FORMAT) ? const_cast<char*>(s.ndim == 1 ? "B" : s.format) : nullptr;
        view->ndim = s.ndim;
        view->shape = (flags & PyBUF_ND) == PyBUF_ND ? state->shape.shape : nullptr;
        view->strides = wantStrides ? state->shape.strides : nullptr;
        view->suboffsets = nullptr;
        if (!view->shape) view->ndim = 1;  // a plain request sees the bytes
        view->internal = state.release();
        view->obj = self;
        Py_INCREF(self);
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const ComFailure& f) {
        PyErr_SetString(PyExc_BufferError, (f.where + ": " + CodeText(f.hr)).c_str());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_BufferError, e.what());
    }
    return -1;
}

void ReleaseBuffer(PyObject*, Py_buffer* view) {
    auto* state = static_cast<ViewState*>(view->internal);
    if (!state) return;
    if (state->pinned) CoTaskMemUnpin(state->pinned);
    delete state;
    view->internal = nullptr;
}

void SetupAtomType(PyHeapTypeObject* heapType) {
    SetupGc(heapType);
    heapType->as_buffer.bf_getbuffer = GetBuffer;
    heapType->as_buffer.bf_releasebuffer = ReleaseBuffer;
    heapType->ht_type.tp_as_buffer = &heapType->as_buffer;
}

// The stored bytes of an atom, pinned for as long as the memoryview over them lives.
struct RawBytes {
    py::object atom;
    std::uint8_t* bits = nullptr;
    Py_ssize_t size = 0;
    RawBytes() = default;
    RawBytes(const RawBytes&) = delete;
    RawBytes& operator=(const RawBytes&) = delete;
    ~RawBytes() {
        if (bits) CoTaskMemUnpin(bits);
    }
};

// The image of an image atom, top row first, as the host's picture writer takes it.
zmhost::Image AtomImage(const Layout& l) {
    if (l.kind != Layout::Kind::Image || (l.depth != 24 && l.depth != 32) || l.width <= 0 ||
        l.height <= 0 || !l.bits)
        throw py::value_error("save_png: the atom holds no 24- or 32-bit image");
    const int bytes = l.depth / 8;
    const long long rowBytes = static_cast<long long>(l.width) * bytes;
    if (rowBytes * l.height > l.size)
        throw py::value_error("save_png: the atom's buffer is smaller than its image");
    zmhost::Image image(l.width, l.height);
    for (int y = 0; y < l.height; ++y) {
        const std::uint8_t* src = l.bits + rowBytes * (l.height - 1 - y);
        std::uint8_t* dst = image.Row(y);
        for (int x = 0; x < l.width; ++x, src += bytes, dst += 3) std::memcpy(dst, src, 3);
    }
    return image;
}

}  // namespace

void DefineAtomClass(py::module_& m, py::class_<ComObject>& object) {
    object.def(
        "save_png",
        [](ComObject& o, const std::string& path) {
            zmhost::Image image;
            com::ComPtr<IUnknown> atom;
            if (o.FaceNamed("IMediaAtomImage")) {
                image = AtomImage(ReadLayout(o));
            } else {
                // A picture (an icon): it draws itself into a bitmap of its own size.
                Check(zmhost::PictureToImage(o.Identity(), &image),
                      "save_png: drawing the picture");
            }
            std::string error;
            if (!zmhost::SavePng(path, image, &error)) throw py::value_error(error);
        },
        py::arg("path"),
        "Writes an image atom's frame (rows bottom-up as stored, written upright) or a picture\n"
        "object (an icon from GetMediaIcon) as a PNG file.");

    py::class_<RawBytes>(m, "_AtomBytes", py::buffer_protocol()).def_buffer([](RawBytes& r) {
        return py::buffer_info(r.bits ? r.bits : g_emptyBlock, 1, "B", 1, {r.size}, {1}, false);
    });

    py::class_<AtomObject, ComObject>(
        m, "Atom",
        "A media atom. memoryview(atom) and numpy.asarray(atom) read its samples in place:\n"
        "an image as (height, width, 3 or 4) bytes in the stored blue-green-red order with\n"
        "row 0 the top row (the stored rows are bottom-up: the row stride is negative), audio\n"
        "as (frames, channels) of uint8, int16 or int32 samples. A view keeps the atom and\n"
        "the memory it shows alive.",
        py::custom_type_setup(SetupAtomType))
        .def(
            "raw",
            [](py::object self) {
                ComObject& o = self.cast<ComObject&>();
                const Layout l = ReadLayout(o);
                auto raw = std::make_unique<RawBytes>();
                raw->atom = self;
                if (l.bits) {
                    Check(CoTaskMemPin(l.bits), "CoTaskMemPin");
                    raw->bits = l.bits;
                    raw->size = static_cast<Py_ssize_t>(l.size);
                }
                return py::memoryview(py::cast(std::move(raw)));
            },
            "The atom's bytes as stored (rows bottom-up), one-dimensional and writable.")
        .def_property_readonly(
            "layout",
            [](ComObject& o) {
                const Layout l = ReadLayout(o);
                py::dict d;
                d["size"] = l.size;
                if (l.kind == Layout::Kind::Image) {
                    d["kind"] = "image";
                    d["width"] = l.width;
                    d["height"] = l.height;
                    d["depth"] = l.depth;
                    d["rows"] = "bottom-up";
                } else if (l.kind == Layout::Kind::Audio) {
                    d["kind"] = "audio";
                    d["channels"] = l.channels;
                    d["rate"] = l.rate;
                    d["bits"] = l.bitsPerSample;
                } else {
                    d["kind"] = "empty";
                }
                return d;
            },
            "What the atom holds: kind, size and its image or audio format.");
}

}  // namespace zpy
