// Effects overlay page: the engine is added with the effects subsystem.
export {};
