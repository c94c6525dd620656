/* The library of a broken plugin build: it loads, but provides no QML module. */
int halvarune_sample_nomodule(void)
{
    return 0;
}
