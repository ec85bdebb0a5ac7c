// Placeholder until the client build exists: one document through the embedding pipeline.
import { mkdirSync, writeFileSync } from 'node:fs';
mkdirSync('client/dist/assets', { recursive: true });
writeFileSync('client/dist/index.html', '<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Kivora</title></head><body><p>Kivora</p></body></html>\n');
