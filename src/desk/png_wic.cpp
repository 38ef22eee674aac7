// windows.h comes first: the COM and imaging headers need its types.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>

#include "png_codec.h"

// The PNG codec over the Windows Imaging Component (the Windows build): its
// PNG encoder and decoder, pixels through 24- and 32-bit BGR(A), or 64-bit
// RGBA for 16-bit images where the converter offers it.
namespace talmora::desk::png {
namespace {

// One owned interface pointer.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* p_ = nullptr;
};

// COM on the calling thread for one conversion. A thread that already
// belongs to another apartment keeps it: the imaging objects work in either.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false, owned_ = false;
};

bool makeFactory(Com<IWICImagingFactory>& f) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    f.putVoid()));
}

// Bits per channel of a pixel format; 8 when the factory cannot tell.
UINT bitsPerChannel(IWICImagingFactory* f, const WICPixelFormatGUID& fmt) {
  Com<IWICComponentInfo> info;
  Com<IWICPixelFormatInfo> pf;
  UINT bits = 0, channels = 0;
  if (FAILED(f->CreateComponentInfo(fmt, info.put())) || FAILED(info->QueryInterface(IID_IWICPixelFormatInfo, pf.putVoid())) ||
      FAILED(pf->GetBitsPerPixel(&bits)) || FAILED(pf->GetChannelCount(&channels)) || channels == 0)
    return 8;
  return bits / channels;
}

// Rows per copy: a few MiB at a time, never the whole picture at once.
constexpr size_t kBandBytes = 4u << 20;

size_t bandRows(size_t rowLen, uint32_t h) { return std::min<size_t>(h, std::max<size_t>(1, kBandBytes / rowLen)); }

}  // namespace

std::optional<std::string> encode(const std::vector<uint8_t>& pix, uint32_t w, uint32_t h, bool alpha) {
  const size_t bpp = alpha ? 4 : 3, rowLen = size_t(w) * bpp;
  if (w == 0 || h == 0 || pix.size() < rowLen * h) return std::nullopt;
  ComScope com;
  if (!com.ok()) return std::nullopt;
  Com<IWICImagingFactory> f;
  Com<IStream> mem;
  Com<IWICBitmapEncoder> enc;
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> props;
  const WICPixelFormatGUID want = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
  WICPixelFormatGUID fmt = want;
  if (!makeFactory(f) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, mem.put())) ||
      FAILED(f->CreateEncoder(GUID_ContainerFormatPng, nullptr, enc.put())) ||
      FAILED(enc->Initialize(mem.get(), WICBitmapEncoderNoCache)) ||
      FAILED(enc->CreateNewFrame(frame.put(),
                                 props.put())) ||
      FAILED(frame->Initialize(props.get())) || FAILED(frame->SetSize(w, h)) || FAILED(frame->SetPixelFormat(&fmt)) ||
      !IsEqualGUID(fmt, want))
    return std::nullopt;
  // The encoder takes blue first; the rows go in bands, appended in order.
  const size_t rows = bandRows(rowLen, h);
  std::vector<uint8_t> band(rowLen * rows);
  for (uint32_t y = 0; y < h;) {
    const UINT n = static_cast<UINT>(std::min<size_t>(rows, h - y));
    const uint8_t* from = pix.data() + size_t(y) * rowLen;
    for (size_t i = 0, k = size_t(n) * w; i < k; ++i) {
      band[bpp * i] = from[bpp * i + 2];
      band[bpp * i + 1] = from[bpp * i + 1];
      band[bpp * i + 2] = from[bpp * i];
      if (alpha) band[bpp * i + 3] = from[bpp * i + 3];
    }
    if (FAILED(frame->WritePixels(n, static_cast<UINT>(rowLen), static_cast<UINT>(rowLen * n), band.data())))
      return std::nullopt;
    y += n;
  }
  STATSTG st{};
  HGLOBAL g = nullptr;
  if (FAILED(frame->Commit()) || FAILED(enc->Commit()) || FAILED(mem->Stat(&st, STATFLAG_NONAME)) ||
      FAILED(GetHGlobalFromStream(mem.get(), &g)))
    return std::nullopt;
  const size_t size = static_cast<size_t>(st.cbSize.QuadPart);
  if (size > GlobalSize(g)) return std::nullopt;
  const void* p = GlobalLock(g);
  if (!p) return std::nullopt;
  std::string out(static_cast<const char*>(p), size);
  GlobalUnlock(g);
  return out;
}

bool decode(std::string_view file, uint32_t maxSide, const Start& start, const Row& row) {
  if (file.empty() || file.size() > MAXDWORD) return false;
  ComScope com;
  if (!com.ok()) return false;
  Com<IWICImagingFactory> f;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> dec;
  Com<IWICBitmapFrameDecode> frame;
  UINT w = 0, h = 0;
  WICPixelFormatGUID src{};
  // Only the PNG decoder: a bitmap or JPEG under the PNG name is refused.
  if (!makeFactory(f) || FAILED(f->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(file.data())),
                                          static_cast<DWORD>(file.size()))) ||
      FAILED(f->CreateDecoder(GUID_ContainerFormatPng, nullptr, dec.put())) ||
      FAILED(dec->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)) ||
      FAILED(dec->GetFrame(0, frame.put())) ||
      FAILED(frame->GetSize(&w, &h)) || FAILED(frame->GetPixelFormat(&src)))
    return false;
  if (w == 0 || h == 0 || w > maxSide || h > maxSide) return false;
  // 16-bit images keep their depth where the converter offers 64-bit RGBA;
  // everything else (palettes, grey, transparency chunks) becomes BGRA.
  bool deep = bitsPerChannel(f.get(), src) > 8;
  Com<IWICFormatConverter> conv;
  auto convertTo = [&](const WICPixelFormatGUID& to) {
    return SUCCEEDED(f->CreateFormatConverter(conv.put())) &&
           SUCCEEDED(conv->Initialize(frame.get(), to, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom));
  };
  if (deep && !convertTo(GUID_WICPixelFormat64bppRGBA)) deep = false;
  if (!deep && !convertTo(GUID_WICPixelFormat32bppBGRA)) return false;
  if (!start(w, h, deep)) return false;
  const size_t rowLen = size_t(w) * (deep ? 8 : 4);
  const size_t rows = bandRows(rowLen, h);
  std::vector<uint8_t> band(rowLen * rows);
  for (uint32_t y = 0; y < h;) {
    const UINT n = static_cast<UINT>(std::min<size_t>(rows, h - y));
    const WICRect rc{0, static_cast<INT>(y), static_cast<INT>(w), static_cast<INT>(n)};
    if (FAILED(conv->CopyPixels(&rc, static_cast<UINT>(rowLen), static_cast<UINT>(rowLen * n), band.data())))
      return false;
    for (UINT i = 0; i < n; ++i) {
      uint8_t* r = band.data() + size_t(i) * rowLen;
      if (!deep)
        for (size_t x = 0; x < w; ++x) std::swap(r[4 * x], r[4 * x + 2]);
      row(y + i, r);
    }
    y += n;
  }
  return true;
}

}  // namespace talmora::desk::png
