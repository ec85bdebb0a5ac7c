// The shared primitives, one per file; views import them from here.
export * from './alert';
export * from './blocks';
export * from './button';
export * from './card';
export * from './confirm';
export * from './cx';
export * from './dialog';
export * from './field';
export * from './list_parts';
export * from './modal';
export * from './overflow_tabs';
export * from './tabs';
export * from './toggle_chip';
export { LogoMark } from '../theme/logo';
export * from './windowed_list';
