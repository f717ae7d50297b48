/*
 * Builds a BDZ_PH function over three keys through the C header and exits 0 only when a stored
 * key's index is below the function's size.
 */
#include <vorn.h>
#include <string.h>

int main(void)
{
    char *keys[] = {"one", "two", "three"};
    vorn_io_adapter *source = vorn_io_vector_adapter(keys, 3);
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, VORN_BDZ_PH);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    int ok = mphf && vorn_search(mphf, "two", 3) < vorn_size(mphf);
    vorn_destroy(mphf);
    vorn_io_vector_adapter_destroy(source);
    return ok ? 0 : 1;
}
