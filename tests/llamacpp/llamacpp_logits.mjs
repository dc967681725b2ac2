// Runs token ids through llama.cpp (node-llama-cpp's prebuilt CPU binary) and
// prints, as JSON, every position's full logits and greedy token, for each
// model in turn.
//
//   node llamacpp_logits.mjs REFERENCE_DIR ID,ID,... MODEL.gguf [MODEL.gguf ...]
//
// One batched evaluation of all ids per model, with an F32 KV cache and flash
// attention off so that the numbers are as exact as llama.cpp gets.
import path from "node:path";
import { pathToFileURL } from "node:url";

const [referenceDir, idList, ...modelPaths] = process.argv.slice(2);
const entry = path.join(referenceDir, "node_modules", "node-llama-cpp", "dist", "index.js");
const { getLlama, LlamaLogLevel } = await import(pathToFileURL(entry).href);

const ids = idList.split(",").map(Number);
const llama = await getLlama({ gpu: false, build: "never", logLevel: LlamaLogLevel.error });
const models = [];
for (const modelPath of modelPaths) {
  const model = await llama.loadModel({ modelPath });
  const context = await model.createContext({
    contextSize: 256,
    batchSize: 256,
    threads: 2,
    flashAttention: false,
    swaFullCache: true,
    experimentalKvCacheKeyType: "F32",
    experimentalKvCacheValueType: "F32",
  });
  const sequence = context.getSequence();
  const results = await sequence.controlledEvaluate(
    ids.map((id) => [id, { generateNext: { logits: true, token: true, options: { temperature: 0 } } }]),
  );
  const positions = results.map((result) => {
    const logits = [];
    for (const [token, value] of result.next.logits) logits[token] = value;
    return { token: result.next.token, logits };
  });
  models.push({ positions });
  await context.dispose();
  await model.dispose();
}
process.stdout.write(JSON.stringify({ models }));
await llama.dispose();
