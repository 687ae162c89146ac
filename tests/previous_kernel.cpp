// Stands for the kernel file of the previous interface version: the test library "past" needs it,
// as a method library built for that kernel does. Nothing is in it; it is never loaded.
