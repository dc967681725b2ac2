/*
 * Offers ggml an accelerator device that takes large matrix products with f32 input and leaves
 * other computing operations to other backends. Registration hands ggml a chain of static tables:
 * registry, device, then a backend object for each initialisation. supportsOperation decides which
 * nodes may come here, and computeGraph later runs them through multiply, which picks the bf16 or
 * the OpenBLAS product. The two must agree: an operation accepted by the first but unknown to the
 * second fails the graph. Tensors stay in ordinary CPU memory, so products read and write them in
 * place.
 */
#include "llm/products/PromptProductBackend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "llm/products/Bf16MatrixProduct.h"
#include "llm/products/OpenBlasLibrary.h"
#include "llm/products/OpenBlasMatrixProduct.h"

#include "ggml-backend-impl.h"
#include "ggml-backend.h"
#include "ggml.h"

// Written against this version of ggml's backend interface (ggml-backend-impl.h,
// not among ggml's public headers). ggml checks the version only of backends
// it loads from a library, so a pin that moves it stops the build here: check
// the interface structs below field by field, then raise it. (The head of
// scripts/llama-cpp-source.sh lists what else the engine relies on.)
static_assert(GGML_BACKEND_API_VERSION == 3,
              "ggml's backend interface has changed: check PromptProductBackend against it");

namespace {

// Below this many tokens, rows and columns llama.cpp's own kernels are faster.
constexpr int64_t kMinimumSide = 32;

// One for each backend object, made by initBackend and deleted by freeBackend. Keeping the
// OpenBLAS product here lets its slab buffer and worker pool be reused from one product to the
// next.
struct BackendContext {
    int threads = GGML_DEFAULT_N_THREADS;
    OpenBlasMatrixProduct openBlas;
};

// Describes one plane of the weight without copying it, so the plane must outlive the product. The
// row stride comes from the tensor, while block sizes come from its type; for f32 that is one
// value of four bytes.
Bf16MatrixProduct::Weights bf16WeightsOf(const ggml_tensor* weight, const void* plane) {
    using Weights = Bf16MatrixProduct::Weights;
    const ggml_type type = weight->type;
    Weights weights{.data = plane,
                    .rowBytes = weight->nb[1],
                    .blockValues = int(ggml_blck_size(type)),
                    .blockBytes = ggml_type_size(type)};
    if (type == GGML_TYPE_F32)
        weights.format = Weights::Format::f32;
    else if (type == GGML_TYPE_Q4_1)
        weights.format = Weights::Format::q4_1;
    else {
        // Only this format goes through toFloat, and weightTypeTaken has already required it to be
        // non-null.
        weights.format = Weights::Format::blocks;
        weights.toFloat = ggml_get_type_traits(type)->to_float;
    }
    return weights;
}

// A null toFloat tells the OpenBLAS product that the rows are f32 already and can be multiplied
// where they lie.
OpenBlasMatrixProduct::Weights openBlasWeightsOf(const ggml_tensor* weight, const void* plane) {
    return {.data = plane,
            .rowBytes = weight->nb[1],
            .toFloat = weight->type == GGML_TYPE_F32
                           ? nullptr
                           : ggml_get_type_traits(weight->type)->to_float};
}

// dst = src1 · src0ᵀ per plane, src0 (the weight) broadcast over src1's planes.
void multiply(BackendContext& context, ggml_tensor* dst) {
    const ggml_tensor* weight = dst->src[0];
    const ggml_tensor* input = dst->src[1];
    const int m = int(input->ne[1]);
    const int n = int(weight->ne[1]);
    const int k = int(weight->ne[0]);
    // How many consecutive input planes share one weight plane. With 4 input planes and 2 weight
    // planes the repeat is 2, so input planes 0 and 1 use weight plane 0, and 2 and 3 use plane 1.
    // ggml only builds products whose plane counts divide evenly.
    const int64_t planeRepeat2 = input->ne[2] / weight->ne[2];
    const int64_t planeRepeat3 = input->ne[3] / weight->ne[3];
    for (int64_t i3 = 0; i3 < input->ne[3]; ++i3) {
        for (int64_t i2 = 0; i2 < input->ne[2]; ++i2) {
            const void* plane = static_cast<const char*>(weight->data) +
                                (i2 / planeRepeat2) * weight->nb[2] +
                                (i3 / planeRepeat3) * weight->nb[3];
            const auto* a = reinterpret_cast<const float*>(static_cast<const char*>(input->data) +
                                                           i2 * input->nb[2] + i3 * input->nb[3]);
            auto* c = reinterpret_cast<float*>(static_cast<char*>(dst->data) + i2 * dst->nb[2] +
                                               i3 * dst->nb[3]);
            // ggml's strides are in bytes, while the products count in floats.
            const int lda = int(input->nb[1] / sizeof(float));
            const int ldc = int(dst->nb[1] / sizeof(float));
            // The OpenBLAS branch needs the library loaded; takesProducts checks that before
            // supportsOperation accepts a product.
            if (Bf16MatrixProduct::isAvailable())
                Bf16MatrixProduct::instance().multiply(
                    m, n, k, a, lda, bf16WeightsOf(weight, plane), c, ldc, context.threads);
            else
                context.openBlas.multiply(m, n, k, a, lda, openBlasWeightsOf(weight, plane), c, ldc,
                                          context.threads);
        }
    }
}

const char* backendName(ggml_backend_t) {
    return "PromptProducts";
}

// The context goes first, since its pointer is held in the backend object.
void freeBackend(ggml_backend_t backend) {
    delete static_cast<BackendContext*>(backend->context);
    delete backend;
}

// Runs the nodes in graph order, on the calling thread, because later nodes may read the results
// of earlier ones. The threads are used inside each product.
ggml_status computeGraph(ggml_backend_t backend, ggml_cgraph* graph) {
    auto& context = *static_cast<BackendContext*>(backend->context);
    for (int i = 0; i < ggml_graph_n_nodes(graph); ++i) {
        ggml_tensor* node = ggml_graph_node(graph, i);
        // ggml flags the nodes whose results are needed; the others are left uncomputed.
        if ((node->flags & GGML_TENSOR_FLAG_COMPUTE) == 0)
            continue;
        switch (node->op) {
        case GGML_OP_MUL_MAT:
            multiply(context, node);
            break;
        // These only describe existing data differently, so there is nothing to compute, but they
        // must be accepted because they can sit between products in a graph.
        case GGML_OP_NONE:
        case GGML_OP_RESHAPE:
        case GGML_OP_VIEW:
        case GGML_OP_PERMUTE:
        case GGML_OP_TRANSPOSE:
            break;
        default:
            return GGML_STATUS_FAILED;
        }
    }
    return GGML_STATUS_SUCCESS;
}

const ggml_backend_i kBackendInterface = {
    .get_name = backendName,
    .free = freeBackend,
    .set_tensor_async = nullptr,
    .get_tensor_async = nullptr,
    .set_tensor_2d_async = nullptr,
    .get_tensor_2d_async = nullptr,
    .cpy_tensor_async = nullptr,
    .synchronize = nullptr,
    .graph_plan_create = nullptr,
    .graph_plan_free = nullptr,
    .graph_plan_update = nullptr,
    .graph_plan_compute = nullptr,
    .graph_compute = computeGraph,
    .event_record = nullptr,
    .event_wait = nullptr,
    .graph_optimize = nullptr,
};

// Static, because the backend keeps the returned pointer.
ggml_guid_t backendGuid() {
    static ggml_guid guid = {0x51, 0x75, 0x69, 0x6c, 0x6c, 0x6d, 0x65, 0x72,
                             0x65, 0x2d, 0x70, 0x72, 0x6f, 0x6d, 0x70, 0x74};
    return &guid;
}

// Reached by name through procAddress. The count applies from the next product on, and anything
// below 1 becomes 1.
void setThreads(ggml_backend_t backend, int threads) {
    static_cast<BackendContext*>(backend->context)->threads = std::max(threads, 1);
}

// The weight's values in blocks the packing can take whole.
bool weightTypeTaken(ggml_type type) {
    if (type == GGML_TYPE_F32 || type == GGML_TYPE_Q4_1)
        return true;
    // Blocks must fill a packed run exactly: with 32 values to a block, 512 / 32 gives 16 whole
    // blocks, whereas a block of 96 would leave a remainder and is refused. The test applies to
    // the OpenBLAS path as well.
    const auto* traits = ggml_get_type_traits(type);
    return traits->to_float && Bf16MatrixProduct::kPackedValues % traits->blck_size == 0;
}

bool supportsOperation(ggml_backend_dev_t, const ggml_tensor* op) {
    switch (op->op) {
    case GGML_OP_NONE:
    case GGML_OP_RESHAPE:
    case GGML_OP_VIEW:
    case GGML_OP_PERMUTE:
    case GGML_OP_TRANSPOSE:
        return true;
    case GGML_OP_MUL_MAT: {
        const ggml_tensor* weight = op->src[0];
        const ggml_tensor* input = op->src[1];
        // A product hinted as a Hadamard rotation has a faster path in
        // llama.cpp's own kernels (the hint is the op's second parameter).
        if (op->op_params[1] == GGML_HINT_SRC0_IS_HADAMARD)
            return false;
        // In the result, ne[0] is the weight's row count (n) and ne[1] the number of input rows
        // (m); the input's ne[0] is k. All three must reach the minimum, so a single-token step
        // with m = 1 is refused however large the weight is.
        return PromptProductBackend::takesProducts() && ggml_is_contiguous(weight) &&
               ggml_is_contiguous(input) && input->type == GGML_TYPE_F32 &&
               op->ne[0] >= kMinimumSide && op->ne[1] >= kMinimumSide &&
               input->ne[0] >= kMinimumSide && weightTypeTaken(weight->type);
    }
    default:
        return false;
    }
}

const char* deviceName(ggml_backend_dev_t) {
    return "PromptProducts";
}

const char* deviceDescription(ggml_backend_dev_t) {
    return Bf16MatrixProduct::isAvailable() ? "bf16 products" : "OpenBLAS";
}

void deviceMemory(ggml_backend_dev_t, size_t* free, size_t* total) {
    *free = 0;
    *total = 0;
}

enum ggml_backend_dev_type deviceType(ggml_backend_dev_t) {
    return GGML_BACKEND_DEVICE_TYPE_ACCEL;
}

// The capabilities have to match the interface tables: async and events are false because those
// entries are null, and buffer_from_host_ptr is true because bufferFromHostPointer is provided.
void deviceProperties(ggml_backend_dev_t device, ggml_backend_dev_props* properties) {
    properties->name = deviceName(device);
    properties->description = deviceDescription(device);
    properties->type = deviceType(device);
    deviceMemory(device, &properties->memory_free, &properties->memory_total);
    properties->caps = {.async = false,
                        .host_buffer = false,
                        .buffer_from_host_ptr = true,
                        .events = false,
                        .mmap_support = true};
}

// Declared ahead because the device table needs its address, while its body needs theDevice, which
// is built from that table.
ggml_backend_t initBackend(ggml_backend_dev_t device, const char*);

ggml_backend_buffer_type_t bufferType(ggml_backend_dev_t) {
    return ggml_backend_cpu_buffer_type();
}

ggml_backend_buffer_t bufferFromHostPointer(ggml_backend_dev_t, void* pointer, size_t size,
                                            size_t) {
    return ggml_backend_cpu_buffer_from_ptr(pointer, size);
}

// multiply dereferences the tensors' data pointers directly, so only buffers in host memory will
// do.
bool supportsBufferType(ggml_backend_dev_t, ggml_backend_buffer_type_t type) {
    return ggml_backend_buft_is_host(type);
}

const ggml_backend_device_i kDeviceInterface = {
    .get_name = deviceName,
    .get_description = deviceDescription,
    .get_memory = deviceMemory,
    .get_type = deviceType,
    .get_props = deviceProperties,
    .init_backend = initBackend,
    .get_buffer_type = bufferType,
    .get_host_buffer_type = nullptr,
    .buffer_from_host_ptr = bufferFromHostPointer,
    .supports_op = supportsOperation,
    .supports_buft = supportsBufferType,
    .offload_op = nullptr,
    .event_new = nullptr,
    .event_free = nullptr,
    .event_synchronize = nullptr,
};

const char* registryName(ggml_backend_reg_t) {
    return "PromptProducts";
}

size_t deviceCount(ggml_backend_reg_t) {
    return 1;
}

ggml_backend_dev_t device(ggml_backend_reg_t registration, size_t index);

// ggml's callers look up optional functions by this name and cast the result to the expected
// signature, so setThreads must keep its parameters. Null means the function is not offered.
void* procAddress(ggml_backend_reg_t, const char* name) {
    if (std::strcmp(name, "ggml_backend_set_n_threads") == 0)
        return reinterpret_cast<void*>(&setThreads);
    return nullptr;
}

const ggml_backend_reg_i kRegistryInterface = {
    .get_name = registryName,
    .get_device_count = deviceCount,
    .get_device = device,
    .get_proc_address = procAddress,
};

// Static storage, since ggml keeps the pointer after registering and the device points back to it.
ggml_backend_reg registration = {
    .api_version = GGML_BACKEND_API_VERSION,
    .iface = kRegistryInterface,
    .context = nullptr,
};

ggml_backend_device theDevice = {
    .iface = kDeviceInterface,
    .reg = &registration,
    .context = nullptr,
};

// The index can be ignored because deviceCount reports a single device.
ggml_backend_dev_t device(ggml_backend_reg_t, size_t) {
    return &theDevice;
}

// The caller owns the result and releases it through the table's free entry, which also deletes
// the context.
ggml_backend_t initBackend(ggml_backend_dev_t, const char*) {
    return new ggml_backend{.guid = backendGuid(),
                            .iface = kBackendInterface,
                            .device = &theDevice,
                            .context = new BackendContext};
}

} // namespace

// May be called repeatedly and from several threads; ggml receives the registration once.
void PromptProductBackend::registerWithGgml() {
    static std::once_flag once;
    std::call_once(once, [] { ggml_backend_register(&registration); });
}

// The order matters: OpenBlasLibrary::instance() loads the library on first use, so with bf16
// available OpenBLAS is never loaded from here.
bool PromptProductBackend::takesProducts() {
    return Bf16MatrixProduct::isAvailable() || OpenBlasLibrary::instance().isLoaded();
}
